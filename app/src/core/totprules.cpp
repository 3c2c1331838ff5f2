/*
 * Computes TOTP steps and checks Base32 key text and key IDs, wiping each temporary copy of the
 * secret.
 */
#include "totprules.h"

#include "cryptoutils.h"
#include "secrets.h"

TotpStep TotpStepAt(int64_t msSinceEpoch) {
    const uint64_t ms = msSinceEpoch < 0 ? 0 : static_cast<uint64_t>(msSinceEpoch);
    // Example: at 45000 ms, 45000 % 30000 is 15000, so left is 15000, the counter is 1 and 15
    // seconds remain; at an exact boundary left is 30000.
    const uint64_t left = kTotpStepMs - ms % kTotpStepMs;
    // Adding 999 rounds up, so 1 ms left still counts as 1 second.
    return {ms / kTotpStepMs, static_cast<int>((left + 999) / 1000)};
}

TotpSecretText DecodeTotpSecret(const wxString& text, std::vector<unsigned char>& secret) {
    const Secret utf8(text.utf8_string());
    // One byte more than a key may have: a decoder that fills it has found a longer key.
    SecretBytes buffer;
    buffer.value.assign(kMaxTotpSecretBytes + 1, 0);
    const int n = Base32Decode(reinterpret_cast<const unsigned char*>(utf8.value.c_str()),
                               buffer.value.data(), buffer.value.size());
    // The output is wiped before any return, so a failed decode leaves it empty.
    WipeBytes(secret);
    if (n <= 0)
        return TotpSecretText::NotBase32;
    if (static_cast<size_t>(n) > kMaxTotpSecretBytes)
        return TotpSecretText::TooLong;
    secret.assign(buffer.value.begin(), buffer.value.begin() + n);
    return TotpSecretText::Decoded;
}

bool KeyIdBytes(const wxString& text, std::string& id) {
    id.clear();
    for (const wxUniChar c : text) {
        const wxUint32 value = c.GetValue();
        // Surrogate code points have no UTF-8 form, so the ID is rejected rather than encoded
        // lossily.
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return false;
    }
    id = text.utf8_string();
    return true;
}
