/*
 * Zeroes a secret through a volatile pointer, then empties it.
 */
#include "secrets.h"

void WipeString(std::string& secret) {
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}
