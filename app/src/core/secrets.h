// Copies of passwords and PINs: each is wiped as soon as it is no longer needed.
#pragma once

#include <string>
#include <vector>

// Overwrites every byte of `secret` with zero, then empties it.
void WipeString(std::string& secret);

// Overwrites every byte of `secret` with zero, then empties it.
void WipeBytes(std::vector<unsigned char>& secret);

// A UTF-8 password or PIN that wipes itself when it goes out of scope.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string text) : value(std::move(text)) {}
    ~Secret() { WipeString(value); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    std::string value;
};

// Secret bytes (a decoded key) that wipe themselves when they go out of scope.
class SecretBytes {
public:
    SecretBytes() = default;
    ~SecretBytes() { WipeBytes(value); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    std::vector<unsigned char> value;
};
