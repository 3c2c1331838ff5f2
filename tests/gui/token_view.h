// A logged-in look at the simulated device's token for the key and object tests: finding
// objects and reading their attributes, and creating fixture objects quickly.
#pragma once

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <string>
#include <vector>

#include "cryptoutils.h"
#include "sim_device.h"
#include "sim_test_support.h"

namespace qorvtest {

// Every member works through the one session that the constructor opens and logs in; session
// objects made through it last as long as the view.
class TokenView {
public:
    explicit TokenView(const SimDevice& sim, const std::string& serial = "QV00000000000001",
                       const std::string& pin = "userpass1")
        : m_p11(sim.functions()), m_session(m_p11.openSession(sim.slotOf(serial))) {
        // A failed login marks the test as failed but construction goes on, so later calls run in
        // a session that is not logged in.
        EXPECT_EQ(m_p11.login(m_session, CKU_USER, pin), CKR_OK);
    }

    // The objects of `cls`, all of them or those whose CKA_ID is `id`.
    std::vector<CK_OBJECT_HANDLE> Find(CK_OBJECT_CLASS cls) const { return Search(cls, nullptr); }
    std::vector<CK_OBJECT_HANDLE> Find(CK_OBJECT_CLASS cls, const std::string& id) const {
        return Search(cls, &id);
    }

    // Two calls: the first, with a null buffer, learns the length, and the second fills a string
    // of exactly that size, so binary values with zero bytes come back whole.
    std::string Bytes(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        CK_ATTRIBUTE a{type, nullptr, 0};
        EXPECT_EQ(m_p11->C_GetAttributeValue(m_session, object, &a, 1), CKR_OK) << type;
        std::string value(a.ulValueLen, '\0');
        a.pValue = value.data();
        EXPECT_EQ(m_p11->C_GetAttributeValue(m_session, object, &a, 1), CKR_OK) << type;
        return value;
    }
    bool Flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        const std::string value = Bytes(object, type);
        // True only for a one-byte nonzero value; an empty or longer value counts as false.
        return value.size() == 1 && value[0] != 0;
    }
    // Reads straight into a CK_ULONG in a single call, so it suits only attributes of that size.
    CK_ULONG Number(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        CK_ULONG n = 0;
        CK_ATTRIBUTE a{type, &n, sizeof n};
        EXPECT_EQ(m_p11->C_GetAttributeValue(m_session, object, &a, 1), CKR_OK) << type;
        return n;
    }

    // What tells the object apart from others of its class with its ID and label, as the
    // object browser reads it.
    std::string Fingerprint(CK_OBJECT_HANDLE object) const {
        CryptoUtils crypto;
        std::string fingerprint;
        // On a failed read the test fails and the string comes back as the call left it.
        EXPECT_EQ(crypto.ReadObjectFingerprint(m_session, object, fingerprint), CKR_OK);
        return fingerprint;
    }

    // A secret key of `keyType` with this ID, label and value; the value stays readable, so
    // that a test can tell its objects apart by it. A session object (`onToken` false) is
    // much quicker to make and lives as long as this view.
    CK_OBJECT_HANDLE CreateSecret(const std::string& id, const std::string& label,
                                  CK_KEY_TYPE keyType = CKK_GENERIC_SECRET,
                                  const std::string& value = std::string(20, 'Z'),
                                  CK_BBOOL onToken = CK_TRUE) const {
        // keyType and onToken are by-value copies, so their addresses go into the template without
        // a cast. CKA_SENSITIVE false with CKA_EXTRACTABLE true is what lets Bytes read CKA_VALUE
        // back.
        const CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        const CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
        CK_ATTRIBUTE t[] = {
            {CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&cls), sizeof cls},
            {CKA_KEY_TYPE, &keyType, sizeof keyType},
            {CKA_TOKEN, &onToken, 1},
            {CKA_SENSITIVE, const_cast<CK_BBOOL*>(&no), 1},
            {CKA_EXTRACTABLE, const_cast<CK_BBOOL*>(&yes), 1},
            {CKA_ID, const_cast<char*>(id.data()), id.size()},
            {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
            {CKA_VALUE, const_cast<char*>(value.data()), value.size()},
        };
        // 8 is the number of entries in the template above and must change with it.
        return Create(t, 8);
    }
    // A token certificate holding `der` (any bytes will do for listing).
    CK_OBJECT_HANDLE CreateCertificate(const std::string& id, const std::string& label,
                                       const std::string& der = "certificate") const {
        const CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        const CK_CERTIFICATE_TYPE type = CKC_X_509;
        const CK_BBOOL yes = CK_TRUE;
        const std::string subject = "subject";
        CK_ATTRIBUTE t[] = {
            {CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&cls), sizeof cls},
            {CKA_CERTIFICATE_TYPE, const_cast<CK_CERTIFICATE_TYPE*>(&type), sizeof type},
            {CKA_TOKEN, const_cast<CK_BBOOL*>(&yes), 1},
            {CKA_ID, const_cast<char*>(id.data()), id.size()},
            {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
            {CKA_SUBJECT, const_cast<char*>(subject.data()), subject.size()},
            {CKA_VALUE, const_cast<char*>(der.data()), der.size()},
        };
        // 7 is the number of entries in this template.
        return Create(t, 7);
    }
    // A token public key of `keyType` (RSA or DSA) with made-up numbers.
    CK_OBJECT_HANDLE CreatePublicKey(const std::string& id, const std::string& label,
                                     CK_KEY_TYPE keyType = CKK_RSA) const {
        // One three-byte number fills every numeric attribute. A vector is used because the count
        // depends on the key type: 5 common entries plus 2 for RSA make 7, plus 4 for any other
        // type make 9.
        const CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
        const CK_BBOOL yes = CK_TRUE;
        const std::string number = "\x01\x00\x01";
        std::vector<CK_ATTRIBUTE> t = {
            {CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&cls), sizeof cls},
            {CKA_KEY_TYPE, &keyType, sizeof keyType},
            {CKA_TOKEN, const_cast<CK_BBOOL*>(&yes), 1},
            {CKA_ID, const_cast<char*>(id.data()), id.size()},
            {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
        };
        const CK_ATTRIBUTE_TYPE numbers[] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT};
        const CK_ATTRIBUTE_TYPE dsaNumbers[] = {CKA_PRIME, CKA_SUBPRIME, CKA_BASE, CKA_VALUE};
        if (keyType == CKK_RSA) {
            for (CK_ATTRIBUTE_TYPE n : numbers)
                t.push_back({n, const_cast<char*>(number.data()), number.size()});
        } else {
            // Any type other than CKK_RSA takes this branch.
            for (CK_ATTRIBUTE_TYPE n : dsaNumbers)
                t.push_back({n, const_cast<char*>(number.data()), number.size()});
        }
        return Create(t.data(), t.size());
    }
    // An EC P-256 key pair made by the token; returns the private key.
    CK_OBJECT_HANDLE GenerateEcKeyPair(const std::string& id, const std::string& label) const {
        // Static, so the pointer placed in the public template stays valid across the call.
        static const unsigned char kP256[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce,
                                              0x3d, 0x03, 0x01, 0x07};
        const CK_BBOOL yes = CK_TRUE;
        // The curve goes only in the public template; both templates share ID and label, so either
        // half can later be found with Find(class, id).
        CK_ATTRIBUTE pub[] = {
            {CKA_EC_PARAMS, const_cast<unsigned char*>(kP256), sizeof kP256},
            {CKA_TOKEN, const_cast<CK_BBOOL*>(&yes), 1},
            {CKA_ID, const_cast<char*>(id.data()), id.size()},
            {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
        };
        CK_ATTRIBUTE priv[] = {
            {CKA_TOKEN, const_cast<CK_BBOOL*>(&yes), 1},
            {CKA_SIGN, const_cast<CK_BBOOL*>(&yes), 1},
            {CKA_ID, const_cast<char*>(id.data()), id.size()},
            {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
        };
        CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        // The counts 4 and 4 match the two templates; the public key's handle is dropped, and it
        // can be found again by its ID.
        EXPECT_EQ(m_p11->C_GenerateKeyPair(m_session, &mechanism, pub, 4, priv, 4, &publicKey,
                                           &privateKey),
                  CKR_OK);
        return privateKey;
    }
    // Through this view's session, so a session object made by it can be destroyed here too.
    void Destroy(CK_OBJECT_HANDLE object) const {
        EXPECT_EQ(m_p11->C_DestroyObject(m_session, object), CKR_OK);
    }

private:
    std::vector<CK_OBJECT_HANDLE> Search(CK_OBJECT_CLASS cls, const std::string* id) const {
        CK_ATTRIBUTE t[] = {
            {CKA_CLASS, &cls, sizeof cls},
            {CKA_ID, id ? const_cast<char*>(id->data()) : nullptr, id ? id->size() : 0},
        };
        EXPECT_EQ(m_p11->C_FindObjectsInit(m_session, t, id ? 2 : 1), CKR_OK);
        // A single C_FindObjects call with room for 4096 handles, so at most 4096 matches are
        // returned.
        std::vector<CK_OBJECT_HANDLE> found(4096);
        CK_ULONG count = 0;
        EXPECT_EQ(m_p11->C_FindObjects(m_session, found.data(), found.size(), &count), CKR_OK);
        // Ends the search so the next Find in this session can start one; its result is not
        // checked.
        m_p11->C_FindObjectsFinal(m_session);
        // Shrinks the vector to the number of handles actually found; none leaves it empty.
        found.resize(count);
        return found;
    }
    CK_OBJECT_HANDLE Create(CK_ATTRIBUTE* t, size_t n) const {
        CK_OBJECT_HANDLE object = 0;
        EXPECT_EQ(m_p11->C_CreateObject(m_session, t, n, &object), CKR_OK);
        return object;
    }

    // Declared before m_session, so it is built first; the session's initialiser calls openSession
    // on it.
    Cryptoki m_p11;
    CK_SESSION_HANDLE m_session;
};

}  // namespace qorvtest
