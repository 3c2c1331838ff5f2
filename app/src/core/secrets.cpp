/*
 * Zeroes secret buffers before emptying them, so the bytes do not stay behind in the container's
 * storage.
 */
#include "secrets.h"

namespace {

void Zero(void* data, size_t size) {
    // The stores go through a volatile pointer so that they are not optimised away as dead writes.
    volatile unsigned char* bytes = static_cast<unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

}  // namespace

void WipeString(std::string& secret) {
    Zero(secret.data(), secret.size());
    secret.clear();
}

void WipeBytes(std::vector<unsigned char>& secret) {
    Zero(secret.data(), secret.size());
    secret.clear();
}
