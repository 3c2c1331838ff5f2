// A simulated FIDO2 authenticator that libfido2 reaches through its own io and transport
// hooks, so that libfido2's real CTAP2 client (open, getInfo, the PIN protocol with its key
// agreement and encryption, reset) runs against it.
//
//   fidosim::Authenticator key("sim:0", "Simulated FIDO2");
//   fido_dev_t* dev = fido_dev_new();
//   fido_dev_set_io_functions(dev, fidosim::Io());
//   fido_dev_set_transport_functions(dev, fidosim::Transport());
//   fido_dev_open(dev, "sim:0");            // finds `key` by its path
//
// It speaks CTAPHID INIT and the CTAP2 commands getInfo, clientPIN (getPINRetries,
// getKeyAgreement, setPIN, changePIN; PIN protocol 1) and reset. The public members are the
// test controls; `log` records what the authenticator received.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct fido_dev_io;
struct fido_dev_transport;

namespace fidosim {

class PinProtocolOne;

class Authenticator {
public:
    // Makes the authenticator reachable under `path` (as long as it lives).
    Authenticator(std::string path, std::string product);
    ~Authenticator();
    Authenticator(const Authenticator&) = delete;
    Authenticator& operator=(const Authenticator&) = delete;

    const std::string& path() const { return m_path; }
    const std::string& product() const { return m_product; }

    // --- Test controls
    uint8_t protocol = 2;           // CTAPHID protocol version of the INIT answer
    bool cbor = true;               // CTAP2 capable; false: a U2F-only key
    bool openFails = false;         // the device cannot be opened
    bool silent = false;            // takes requests but never answers them
    std::string silentFrom;         // falls silent at the first request logged as this
    size_t minPinLength = 4;        // a shorter new PIN is refused by the PIN policy
    std::deque<uint8_t> resetAnswers;  // the next reset answers, in order; then 0x00 (done)
    // Runs when a reset arrives, before it is answered, on the thread that sent it: it may
    // wait, as an authenticator waits for its user's touch.
    std::function<void()> whileResetting;

    // Sets the PIN directly, as if a client had set it (retries full).
    void SetPin(const std::string& pin);
    bool HasPin() const { return m_pinSet; }
    bool PinIs(const std::string& pin) const;
    int Retries() const { return m_retries; }
    void SetRetries(int retries) { m_retries = retries; }
    // Unplugged and plugged in again: wrong-PIN attempts in a row start again from zero.
    void Replug();

    // What the authenticator received, one entry each: "open", "close", "INIT",
    // "getInfo", "clientPIN getKeyAgreement", "clientPIN setPIN", "clientPIN changePIN",
    // "clientPIN getPINRetries", "reset", "CTAP2 0x.." for others, "CTAPHID 0x.." for others.
    std::vector<std::string> log;
    // The longest wait (ms) of each receive libfido2 asked for; -1 means without a limit.
    std::vector<int> receiveWaits;

    // Handles one CTAPHID message; the answer is kept for the next receive.
    void Transmit(uint8_t command, const unsigned char* data, size_t length);
    // The kept answer; empty when there is none (or the authenticator is silent).
    std::vector<unsigned char> TakeAnswer(int waitMs);

private:
    std::vector<unsigned char> Init(const unsigned char* data, size_t length);
    std::vector<unsigned char> Cbor(const unsigned char* data, size_t length);
    std::vector<unsigned char> GetInfo() const;
    std::vector<unsigned char> ClientPin(const unsigned char* data, size_t length);
    std::vector<unsigned char> Reset();

    std::string m_path;
    std::string m_product;
    bool m_pinSet = false;
    unsigned char m_pinHash[16] = {};
    int m_retries = 8;
    int m_mismatchesInARow = 0;
    std::unique_ptr<PinProtocolOne> m_pinProtocol;
    std::vector<unsigned char> m_answer;
    bool m_hasAnswer = false;
};

// The hooks that lead libfido2 to the authenticators alive in this process (found by path).
const fido_dev_io* Io();
const fido_dev_transport* Transport();

}  // namespace fidosim
