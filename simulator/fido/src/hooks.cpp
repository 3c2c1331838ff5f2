// libfido2's io and transport hooks for the simulated authenticators: the io functions
// only open and close (by path), the transport functions carry whole CTAPHID messages.
#include <fido.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "fido_authenticator_sim.h"
#include "pin_protocol.h"

namespace fidosim {

namespace {

// The authenticators alive in this process, by path.
std::map<std::string, Authenticator*>& Registry() {
    static std::map<std::string, Authenticator*> registry;
    return registry;
}

void* Open(const char* path) {
    const auto found = Registry().find(path != nullptr ? path : "");
    if (found == Registry().end())
        return nullptr;
    Authenticator* a = found->second;
    a->log.push_back("open");
    return a->openFails ? nullptr : a;
}

void Close(void* handle) {
    static_cast<Authenticator*>(handle)->log.push_back("close");
}

// With transport functions set, libfido2 never reads or writes reports itself.
int Read(void*, unsigned char*, size_t, int) {
    return -1;
}
int Write(void*, const unsigned char*, size_t) {
    return -1;
}

int Transmit(fido_dev_t* dev, uint8_t command, const unsigned char* data, size_t length) {
    static_cast<Authenticator*>(fido_dev_io_handle(dev))->Transmit(command, data, length);
    return 0;
}

int Receive(fido_dev_t* dev, uint8_t, unsigned char* buffer, size_t size, int waitMs) {
    const Bytes answer = static_cast<Authenticator*>(fido_dev_io_handle(dev))->TakeAnswer(waitMs);
    if (answer.empty() || answer.size() > size)
        return -1;
    std::memcpy(buffer, answer.data(), answer.size());
    return static_cast<int>(answer.size());
}

const fido_dev_io_t kIo = {Open, Close, Read, Write};
const fido_dev_transport_t kTransport = {Receive, Transmit};

}  // namespace

Authenticator::Authenticator(std::string path, std::string product)
    : m_path(std::move(path)),
      m_product(std::move(product)),
      m_pinProtocol(std::make_unique<PinProtocolOne>()) {
    Registry()[m_path] = this;
}

Authenticator::~Authenticator() {
    const auto found = Registry().find(m_path);
    if (found != Registry().end() && found->second == this)
        Registry().erase(found);
}

const fido_dev_io* Io() {
    return &kIo;
}

const fido_dev_transport* Transport() {
    return &kTransport;
}

}  // namespace fidosim
