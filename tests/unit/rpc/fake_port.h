// In-process stand-ins for the device module during a test: the vendor's port entry
// points (in g_vendor) backed by fake devices that speak the raw-port protocol, a
// Cryptoki function list whose C_Finalize counts, a trace of every port call and
// failure injection.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rpctest {

struct FakeDevice {
    uint8_t firmwareMajor = 1, firmwareMinor = 0;
    std::string domain = std::string(16, 'A');
    std::string image;        // firmware being written
    uint32_t imageSize = 0;
    uint8_t newMajor = 0, newMinor = 0;
};

class FakePort {
public:
    // Installs itself into g_vendor and g_pFunctionList as the maker's module; the destructor
    // clears them.
    explicit FakePort(std::vector<std::string> serials);
    ~FakePort();
    FakePort(const FakePort&) = delete;
    FakePort& operator=(const FakePort&) = delete;

    FakeDevice& device(const std::string& serial) { return m_devices[serial]; }
    void Plug(const std::string& serial);

    std::vector<std::string> trace;   // "list 483:a2ac", "open SN", "write 01 0000", "read", "close"
    std::vector<std::string> misuse;  // calls on closed handles
    std::set<int> failOpens, failWrites, failReads;  // by the call's index, from 0
    uint32_t overclaim = 0;           // bRead reports this many bytes more than it gave
    unsigned finalizeCalls = 0;

    static std::string InfoPayload(const std::string& serial, uint8_t major, uint8_t minor);
    // The Base64 text of a device reply.
    static std::string Reply(uint8_t status, const std::string& payload);

private:
    struct Handle {
        std::string serial;
        bool open = true;
        bool dead = false;  // after the firmware's end: unusable until reopened
        std::string pending;
        bool hasPending = false;
    };

    static char** List(uint16_t vid, uint16_t pid);
    static void FreeList(char** list);
    static void* Open(uint16_t vid, uint16_t pid, uint32_t timeoutMs, const char* product, const char* serial);
    static void Close(void* port);
    static bool Write(void* port, const uint8_t* data, uint32_t length);
    static bool Read(void* port, uint8_t* buffer, uint32_t* length);
    static CK_RV Finalize(void*);
    std::string Process(Handle& handle, const std::string& request);

    std::vector<std::string> m_plugged;
    std::map<std::string, FakeDevice> m_devices;
    std::vector<std::unique_ptr<Handle>> m_handles;
    int m_opens = 0, m_writes = 0, m_reads = 0;
    CK_FUNCTION_LIST m_functions{};
};

}  // namespace rpctest
