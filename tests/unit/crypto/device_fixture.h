// A simulated device with one initialised token, and a logged-in session for checking what
// an operation left on the token.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cryptoutils.h"
#include "recording_log.h"
#include "session_hold.h"
#include "sim_device.h"

// The user logged in on a read-write session, held as the services hold theirs: the session
// and the module end with the scope.
class OpenToken {
public:
    // m_crypto is declared before m_session and so is bound first; the session opens and logs in
    // as the user in the initializer list, and its outcome is checked with non-fatal expectations.
    OpenToken(CryptoUtils& crypto, CK_SLOT_ID slot, const std::string& pin)
        : m_crypto(crypto),
          m_session(crypto.log, slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, CKU_USER, pin) {
        EXPECT_TRUE(m_session.moduleOk());
        EXPECT_EQ(m_session.result(), CKR_OK) << m_session.error();
    }
    // Dereferences the held handle, so the session must have opened.
    CK_SESSION_HANDLE handle() const { return *m_session.handle(); }
    const CK_SESSION_HANDLE* session() const { return m_session.handle(); }

    std::vector<CK_OBJECT_HANDLE> FindById(CK_OBJECT_CLASS cls, const std::string& id) {
        // Room for at most 16 handles; count goes in as that room, comes back as the number found,
        // and the vector is cut to it.
        std::vector<CK_OBJECT_HANDLE> handles(16);
        CK_ULONG count = handles.size();
        EXPECT_EQ(m_crypto.FindObjectsById(session(), cls, handles.data(), &count,
                                           reinterpret_cast<const unsigned char*>(id.data()),
                                           id.size()),
                  CKR_OK);
        handles.resize(count);
        return handles;
    }
    std::vector<unsigned char> Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        std::string error;
        std::vector<unsigned char> value;
        // The error text is dropped; only the code is checked.
        EXPECT_EQ(m_crypto.GetAttributeValue(error, handle(), object, type, value), CKR_OK);
        return value;
    }

private:
    CryptoUtils& m_crypto;
    const SessionHold m_session;
};

class DeviceTest : public testing::Test {
protected:
    DeviceTest() {
        // mkdtemp replaces the trailing XXXXXX in the buffer in place, so pattern afterwards names
        // the created directory.
        std::string pattern = std::filesystem::temp_directory_path() / "crypto-test-XXXXXX";
        const char* dir = mkdtemp(pattern.data());
        EXPECT_NE(dir, nullptr);
        m_dir = pattern;
    }
    // Removes the directory together with everything the test wrote into it.
    ~DeviceTest() override { std::filesystem::remove_all(m_dir); }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    qorvtest::SimDevice sim;
    const CK_SLOT_ID slot = sim.slotOf("QV00000000000001");
    const std::string pin = "userpass1";
    RecordingLog log;
    // Declared after log, so the log already exists when CryptoUtils gets its address.
    CryptoUtils crypto{&log};

private:
    std::string m_dir;
};
