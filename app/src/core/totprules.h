// The rules of TOTP codes and their enrolled keys, kept apart from the windows: the time step
// of a moment, the Base32 key text a service provider hands out, and the key's ID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <wx/string.h>

// RFC 6238 time steps: 30 seconds counted from the Unix epoch.
constexpr int64_t kTotpStepMs = 30000;

struct TotpStep {
    uint64_t counter = 0;  // the step number, the TOTP counter
    int secondsLeft = 0;   // whole seconds until the next step, rounded up: 1 to 30
};

// The step of the moment `msSinceEpoch` (times before the epoch count as the epoch).
TotpStep TotpStepAt(int64_t msSinceEpoch);

// The most secret bytes the token stores for one key.
constexpr size_t kMaxTotpSecretBytes = 512;

enum class TotpSecretText { Decoded, NotBase32, TooLong };

// Decodes the Base32 key text into `secret` (1 to kMaxTotpSecretBytes bytes). Anything but
// Decoded leaves `secret` empty; no copy of the secret is left behind.
TotpSecretText DecodeTotpSecret(const wxString& text, std::vector<unsigned char>& secret);

// The bytes a key ID is stored as: its UTF-8 form, as for every other ID. False for text
// that has none (a lone surrogate, a value beyond U+10FFFF), with `id` empty.
bool KeyIdBytes(const wxString& text, std::string& id);
