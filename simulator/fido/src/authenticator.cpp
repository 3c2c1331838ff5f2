// The authenticator's CTAPHID and CTAP2 commands.
#include "fido_authenticator_sim.h"

#include <algorithm>
#include <cbor.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>

#include "pin_protocol.h"

namespace fidosim {

namespace {

// CTAPHID commands, capability flags and CTAP2 commands, answers and sub-commands.
constexpr uint8_t kHidInit = 0x06;
constexpr uint8_t kHidCbor = 0x10;
constexpr uint8_t kCapWink = 0x01;
constexpr uint8_t kCapCbor = 0x04;
constexpr uint8_t kGetInfo = 0x04;
constexpr uint8_t kClientPin = 0x06;
constexpr uint8_t kReset = 0x07;
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kInvalidCommand = 0x01;
constexpr uint8_t kInvalidCbor = 0x12;
constexpr uint8_t kMissingParameter = 0x14;
constexpr uint8_t kPinInvalid = 0x31;
constexpr uint8_t kPinBlocked = 0x32;
constexpr uint8_t kPinAuthInvalid = 0x33;
constexpr uint8_t kPinAuthBlocked = 0x34;
constexpr uint8_t kPinNotSet = 0x35;
constexpr uint8_t kPinPolicyViolation = 0x37;
// Retries return to this value after setPIN, a correct changePIN and a successful reset.
constexpr int kFullRetries = 8;
// After three wrong PINs in a row, changePIN is refused with kPinAuthBlocked until Replug or a
// reset; the retry count alone does not clear this.
constexpr int kMismatchesUntilReplug = 3;

// Formats bytes for log entries: 5 gives "0x05".
std::string Hex(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// A CTAP2 answer: the status, then the map when there is one.
Bytes Answer(uint8_t status, cbor_item_t* map = nullptr) {
    // The status byte comes first and the serialised map follows; Answer takes over the map's
    // reference and releases it, so a caller must not use the map afterwards.
    Bytes out{status};
    if (map != nullptr) {
        unsigned char* buffer = nullptr;
        size_t size = 0;
        // The returned length is the number of bytes written; `size` is the allocated size, which
        // can be larger.
        const size_t length = cbor_serialize_alloc(map, &buffer, &size);
        out.insert(out.end(), buffer, buffer + length);
        std::free(buffer);
        cbor_decref(&map);
    }
    return out;
}

void Add(cbor_item_t* map, cbor_item_t* key, cbor_item_t* value) {
    // cbor_move hands both references to the map, so key and value are freed together with it.
    cbor_map_add(map, cbor_pair{cbor_move(key), cbor_move(value)});
}

cbor_item_t* ByteString(const Bytes& bytes) {
    return cbor_build_bytestring(bytes.data(), bytes.size());
}

// A map key as a signed number (COSE keys are negative); false for other kinds of key.
bool KeyNumber(const cbor_item_t* key, long& number) {
    if (cbor_isa_uint(key)) {
        number = static_cast<long>(cbor_get_int(key));
        return true;
    }
    if (cbor_isa_negint(key)) {
        // libcbor stores a negative n as -1-n: a stored 1 gives -2, the COSE label of the x
        // coordinate.
        number = -1 - static_cast<long>(cbor_get_int(key));
        return true;
    }
    return false;
}

Bytes BytesOf(const cbor_item_t* item) {
    // A wrong kind or an indefinite string gives empty bytes, which ClientPin later treats as a
    // missing parameter.
    if (!cbor_isa_bytestring(item) || !cbor_bytestring_is_definite(item))
        return {};
    const unsigned char* data = cbor_bytestring_handle(item);
    return Bytes(data, data + cbor_bytestring_length(item));
}

// The parameters of a clientPIN request.
struct PinRequest {
    long protocol = 0;
    long subCommand = 0;
    Bytes platformX, platformY;  // keyAgreement (COSE key)
    Bytes pinAuth, newPinEnc, pinHashEnc;
};

void ReadCoseKey(const cbor_item_t* key, PinRequest& r) {
    if (!cbor_isa_map(key))
        return;
    const cbor_pair* pairs = cbor_map_handle(key);
    for (size_t i = 0; i < cbor_map_size(key); ++i) {
        long number = 0;
        if (!KeyNumber(pairs[i].key, number))
            continue;
        // Only labels -2 and -3 are taken; kty, alg and crv of the platform key are not checked.
        if (number == -2)
            r.platformX = BytesOf(pairs[i].value);
        else if (number == -3)
            r.platformY = BytesOf(pairs[i].value);
    }
}

bool ReadPinRequest(const unsigned char* data, size_t length, PinRequest& r) {
    cbor_load_result result;
    cbor_item_t* map = cbor_load(data, length, &result);
    // Unparsable input gives false, which ClientPin answers with kInvalidCbor.
    if (map == nullptr)
        return false;
    const bool isMap = cbor_isa_map(map);
    const cbor_pair* pairs = isMap ? cbor_map_handle(map) : nullptr;
    for (size_t i = 0; isMap && i < cbor_map_size(map); ++i) {
        long number = 0;
        if (!KeyNumber(pairs[i].key, number))
            continue;
        const cbor_item_t* value = pairs[i].value;
        switch (number) {
        // A protocol or sub-command that is not an unsigned number becomes 0, which fails the
        // checks in ClientPin.
        case 1: r.protocol = cbor_isa_uint(value) ? static_cast<long>(cbor_get_int(value)) : 0; break;
        case 2: r.subCommand = cbor_isa_uint(value) ? static_cast<long>(cbor_get_int(value)) : 0; break;
        case 3: ReadCoseKey(value, r); break;
        case 4: r.pinAuth = BytesOf(value); break;
        case 5: r.newPinEnc = BytesOf(value); break;
        case 6: r.pinHashEnc = BytesOf(value); break;
        default: break;
        }
    }
    cbor_decref(&map);
    // A valid CBOR item that is not a map is still released, and the request counts as unreadable.
    return isMap;
}

// The PIN of a decrypted newPinEnc: the bytes before the first zero.
Bytes PinOf(const Bytes& padded) {
    // Without a zero byte the whole buffer is taken; the length limits in ClientPin then apply.
    const auto end = std::find(padded.begin(), padded.end(), 0);
    return Bytes(padded.begin(), end);
}

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

void Authenticator::Transmit(uint8_t command, const unsigned char* data, size_t length) {
    if (command == kHidInit) {
        m_answer = Init(data, length);
    } else if (command == kHidCbor && length > 0) {
        m_answer = Cbor(data, length);
    } else {
        log.push_back("CTAPHID " + Hex(command));
        m_answer = {kInvalidCommand};
    }
    // Every command stores an answer, so an answer not yet taken is overwritten by the next
    // request.
    m_hasAnswer = true;
    // The last log entry is the request just handled, so with silentFrom "reset" the reset's
    // answer is stored but TakeAnswer never hands it out.
    if (!silentFrom.empty() && !log.empty() && log.back() == silentFrom)
        silent = true;
}

std::vector<unsigned char> Authenticator::TakeAnswer(int waitMs) {
    // Each receive records its wait, even one that gets nothing back.
    receiveWaits.push_back(waitMs);
    if (silent || !m_hasAnswer)
        return {};
    // Clearing the flag makes a second receive empty until the next Transmit, whatever is left in
    // the moved-from vector.
    m_hasAnswer = false;
    return std::move(m_answer);
}

Bytes Authenticator::Init(const unsigned char* data, size_t length) {
    log.push_back("INIT");
    // A nonce shorter than 8 bytes is padded with zeros; the answer is 8 nonce bytes, 4 channel
    // bytes, the protocol, 3 version bytes and the capability byte, 17 in all.
    Bytes out(data, data + std::min<size_t>(length, 8));  // the nonce, echoed
    out.resize(8, 0);
    const unsigned char channel[4] = {0x0a, 0x0b, 0x0c, 0x0d};
    out.insert(out.end(), channel, channel + 4);
    out.push_back(protocol);
    out.push_back(1);  // major, minor, build of the device
    out.push_back(0);
    out.push_back(0);
    // Without the CBOR flag, libfido2 treats the key as U2F-only.
    out.push_back(cbor ? (kCapWink | kCapCbor) : kCapWink);
    return out;
}

Bytes Authenticator::Cbor(const unsigned char* data, size_t length) {
    // Transmit calls this only when length > 0, so data[0] exists.
    switch (data[0]) {
    case kGetInfo:
        log.push_back("getInfo");
        return GetInfo();
    // clientPIN is logged inside ClientPin, after parsing, so its log entry can name the
    // sub-command.
    case kClientPin: return ClientPin(data + 1, length - 1);
    case kReset:
        log.push_back("reset");
        return Reset();
    default:
        log.push_back("CTAP2 " + Hex(data[0]));
        return {kInvalidCommand};
    }
}

Bytes Authenticator::GetInfo() const {
    // Five entries: versions (1), aaguid (3), options (4), maximum message size (5) and PIN
    // protocols (6); clientPin reports whether a PIN is set.
    cbor_item_t* map = cbor_new_definite_map(5);
    cbor_item_t* versions = cbor_new_definite_array(1);
    cbor_array_push(versions, cbor_move(cbor_build_string("FIDO_2_0")));
    Add(map, cbor_build_uint8(1), versions);
    const Bytes aaguid(16, 0x5a);
    Add(map, cbor_build_uint8(3), ByteString(aaguid));
    cbor_item_t* options = cbor_new_definite_map(2);
    Add(options, cbor_build_string("up"), cbor_build_bool(true));
    Add(options, cbor_build_string("clientPin"), cbor_build_bool(m_pinSet));
    Add(map, cbor_build_uint8(4), options);
    Add(map, cbor_build_uint8(5), cbor_build_uint16(1200));
    cbor_item_t* protocols = cbor_new_definite_array(1);
    cbor_array_push(protocols, cbor_move(cbor_build_uint8(1)));
    Add(map, cbor_build_uint8(6), protocols);
    return Answer(kOk, map);
}

Bytes Authenticator::ClientPin(const unsigned char* data, size_t length) {
    PinRequest r;
    if (!ReadPinRequest(data, length, r)) {
        log.push_back("clientPIN (unreadable)");
        return {kInvalidCbor};
    }
    static const char* const kNames[] = {"", "getPINRetries", "getKeyAgreement", "setPIN",
                                         "changePIN", "getPINToken"};
    const bool known = r.subCommand >= 1 && r.subCommand <= 5;
    // getPINToken gets a name in the log but is answered with kInvalidCommand below, as only
    // sub-commands 1 to 4 are handled.
    log.push_back(std::string("clientPIN ") + (known ? kNames[r.subCommand] : "(unknown)"));
    // Logged before this check, so a request with the wrong protocol still shows in the log.
    if (r.protocol != 1)
        return {kMissingParameter};

    if (r.subCommand == 1) {
        cbor_item_t* map = cbor_new_definite_map(1);
        // The retry count goes under key 3 of the answer map.
        Add(map, cbor_build_uint8(3), cbor_build_uint8(static_cast<uint8_t>(m_retries)));
        return Answer(kOk, map);
    }
    if (r.subCommand == 2) {
        Bytes x, y;
        if (!m_pinProtocol->PublicKey(x, y))
            return {kInvalidCommand};
        cbor_item_t* cose = cbor_new_definite_map(5);
        // The key-agreement public key is sent as a COSE EC2 key with labels 1, 3, -1, -2 and -3.
        Add(cose, cbor_build_uint8(1), cbor_build_uint8(2));     // kty: EC2
        Add(cose, cbor_build_uint8(3), cbor_build_negint8(24));  // alg: -25, ECDH-ES+HKDF-256
        Add(cose, cbor_build_negint8(0), cbor_build_uint8(1));   // crv: P-256
        Add(cose, cbor_build_negint8(1), ByteString(x));
        Add(cose, cbor_build_negint8(2), ByteString(y));
        cbor_item_t* map = cbor_new_definite_map(1);
        Add(map, cbor_build_uint8(1), cose);
        return Answer(kOk, map);
    }
    if (r.subCommand != 3 && r.subCommand != 4)
        return {kInvalidCommand};

    const bool change = r.subCommand == 4;
    if (r.platformX.empty() || r.pinAuth.empty() || r.newPinEnc.empty() ||
        (change && r.pinHashEnc.empty()))
        return {kMissingParameter};
    if (change && !m_pinSet)
        return {kPinNotSet};
    // A setPIN while a PIN is already set is refused; changing a PIN needs changePIN.
    if (!change && m_pinSet)
        return {kPinAuthInvalid};
    // Both block checks come before any cryptography, so a blocked device spends no retry.
    if (change && m_retries == 0)
        return {kPinBlocked};
    if (change && m_mismatchesInARow >= kMismatchesUntilReplug)
        return {kPinAuthBlocked};
    Bytes secret;
    if (!m_pinProtocol->SharedSecret(r.platformX, r.platformY, secret))
        return {kInvalidCbor};
    // pinAuth covers newPinEnc for setPIN, and newPinEnc followed by pinHashEnc for changePIN.
    const Bytes authenticated = change ? Concat(r.newPinEnc, r.pinHashEnc) : r.newPinEnc;
    if (!PinAuthValid(secret, authenticated, r.pinAuth))
        return {kPinAuthInvalid};

    if (change) {
        // The retry is spent before the hash is compared and restored at the end only on a match:
        // retries 8 and a wrong PIN leave 7, and the third wrong PIN in a row answers
        // kPinAuthBlocked.
        --m_retries;
        Bytes currentHash;
        if (!DecryptWithSecret(secret, r.pinHashEnc, currentHash) || currentHash.size() != 16 ||
            CRYPTO_memcmp(currentHash.data(), m_pinHash, 16) != 0) {
            // A new key-agreement key after a mismatch means the platform has to fetch the key
            // again before its next attempt.
            m_pinProtocol->Regenerate();
            ++m_mismatchesInARow;
            if (m_retries == 0)
                return {kPinBlocked};
            if (m_mismatchesInARow >= kMismatchesUntilReplug)
                return {kPinAuthBlocked};
            return {kPinInvalid};
        }
        m_retries = kFullRetries;
        m_mismatchesInARow = 0;
    }
    Bytes padded;
    // The decrypted new PIN must fill at least 64 bytes, PIN plus zero padding; less counts as a
    // policy violation.
    if (!DecryptWithSecret(secret, r.newPinEnc, padded) || padded.size() < 64)
        return {kPinPolicyViolation};
    const Bytes pin = PinOf(padded);
    OPENSSL_cleanse(padded.data(), padded.size());
    // With minPinLength 4, "123" is refused; more than 63 bytes is refused as well.
    if (pin.size() < minPinLength || pin.size() > 63)
        return {kPinPolicyViolation};
    // SetPin stores the hash and resets both the retries and the mismatch count.
    SetPin(std::string(pin.begin(), pin.end()));
    return {kOk};
}

Bytes Authenticator::Reset() {
    // The hook runs before an answer is taken from the queue, so a test can still change
    // resetAnswers while it waits.
    if (whileResetting)
        whileResetting();
    uint8_t answer = kOk;
    // One queued answer is used per reset; a status other than kOk leaves PIN and counters
    // untouched.
    if (!resetAnswers.empty()) {
        answer = resetAnswers.front();
        resetAnswers.pop_front();
    }
    if (answer == kOk) {
        m_pinSet = false;
        std::memset(m_pinHash, 0, sizeof m_pinHash);
        m_retries = kFullRetries;
        m_mismatchesInARow = 0;
        m_pinProtocol->Regenerate();
    }
    return {answer};
}

void Authenticator::SetPin(const std::string& pin) {
    PinHash(reinterpret_cast<const unsigned char*>(pin.data()), pin.size(), m_pinHash);
    m_pinSet = true;
    m_retries = kFullRetries;
    m_mismatchesInARow = 0;
}

bool Authenticator::PinIs(const std::string& pin) const {
    unsigned char hash[16];
    PinHash(reinterpret_cast<const unsigned char*>(pin.data()), pin.size(), hash);
    // The m_pinSet test makes sure the zeroed hash left by a reset never matches.
    return m_pinSet && std::memcmp(hash, m_pinHash, sizeof hash) == 0;
}

void Authenticator::Replug() {
    // Only the run of mismatches starts again; the retry count stays as it was.
    m_mismatchesInARow = 0;
    m_pinProtocol->Regenerate();
}

}  // namespace fidosim
