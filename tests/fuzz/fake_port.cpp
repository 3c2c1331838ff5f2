/*
 * Stands in for the device module while fuzzing: the port entry points and a Cryptoki function
 * list that InstallFakePort puts into g_vendor and g_pFunctionList. Open hands out handles and
 * records them in g_open. Close, Write and Read end the run through Require unless their handle is
 * still in that set. Write keeps a copy of each command, and Read echoes it back.
 * RequireAllPortsClosed runs after each input: it checks that the set is empty, then resets the
 * handle counter and the last command so the next input starts afresh.
 */
#include "fake_port.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qorv.h"

namespace fuzz {

namespace {

// The largest frame of the device's port protocol: command byte, 16-bit length, payload.
constexpr uint32_t kMaxFrame = 3 + 0xFFFF;

// Handles open right now. Close removes a handle, so closing the same handle twice fails the
// IsOpen check.
std::set<uintptr_t> g_open;
uintptr_t g_opened = 0;  // handles given out by this process
// Shared by all ports: Read answers from whatever the most recent Write stored, whichever port
// wrote it.
std::vector<uint8_t> g_lastCommand;

// calloc zeroes both slots, so the second entry stays null and ends the list for FreeList.
char** List(uint16_t, uint16_t)
{
    auto** list = static_cast<char**>(calloc(2, sizeof(char*)));
    list[0] = strdup("QV00000000000001");
    return list;
}

void FreeList(char** list)
{
    // Walks up to the null terminator, and does nothing for a null list.
    for (char** entry = list; entry && *entry; ++entry)
        free(*entry);
    free(list);
}

void* Open(uint16_t, uint16_t, uint32_t, const char* product, const char*)
{
    const std::string name = product ? product : "";
    // g_opened counts the handles given out since the last RequireAllPortsClosed, so "one-port"
    // allows one open per input.
    if (name == "no-port" || (name == "one-port" && g_opened > 0))
        return nullptr;
    // Pre-increment makes the first handle 1, so a handle is never a null pointer. Two opens in
    // one input give 1, then 2.
    g_open.insert(++g_opened);
    return reinterpret_cast<void*>(g_opened);
}

bool IsOpen(void* port)
{
    return g_open.count(reinterpret_cast<uintptr_t>(port)) == 1;
}

void Close(void* port)
{
    Require(IsOpen(port), "the relay closes a port that is not open");
    g_open.erase(reinterpret_cast<uintptr_t>(port));
}

bool Write(void* port, const uint8_t* data, uint32_t length)
{
    Require(IsOpen(port), "the relay writes to a port that is not open");
    Require(data != nullptr && length > 0, "the relay writes an empty command");
    // kMaxFrame is 3 + 0xFFFF = 65538 bytes.
    Require(length <= kMaxFrame, "the relay writes a command longer than the port protocol allows");
    g_lastCommand.assign(data, data + length);
    // The command is recorded even when the write reports failure.
    return data[0] != 0xFF;
}

bool Read(void* port, uint8_t* buffer, uint32_t* length)
{
    Require(IsOpen(port), "the relay reads from a port that is not open");
    // A read before any write in this input fails, as does a read after a 0xFE command.
    if (g_lastCommand.empty() || g_lastCommand[0] == 0xFE)
        return false;
    // Grows the caller's count by one beyond its buffer's size and writes nothing into the buffer.
    if (g_lastCommand[0] == 0xFD) {
        *length += 1;
        return true;
    }
    // Copies no more than the buffer holds. A 10-byte buffer and a 4-byte command copy 4 bytes and
    // set *length to 4.
    const uint32_t count = std::min<uint32_t>(*length, static_cast<uint32_t>(g_lastCommand.size()));
    memcpy(buffer, g_lastCommand.data(), count);
    *length = count;
    return true;
}

CK_RV Finalize(void*)
{
    return CKR_OK;
}

}  // namespace

void InstallFakePort()
{
    // Static, so the address stored in g_pFunctionList stays valid after this returns.
    static CK_FUNCTION_LIST functions{};
    functions.version = {2, 40};
    functions.C_Finalize = Finalize;
    g_pFunctionList = &functions;
    g_hasVendorExtensions = 15;
    g_vendor.pListDevices = List;
    g_vendor.vFreeDeviceList = FreeList;
    g_vendor.pOpenPort = Open;
    g_vendor.vClosePort = Close;
    g_vendor.bWrite = Write;
    g_vendor.bRead = Read;
}

void RequireAllPortsClosed()
{
    Require(g_open.empty(), "the relay leaves a port open");
    // Without this reset, handle numbers would keep growing across inputs, and "one-port" would
    // refuse the first open of every later input.
    g_opened = 0;
    g_lastCommand.clear();
}

}  // namespace fuzz
