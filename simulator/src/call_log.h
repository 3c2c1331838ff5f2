// The test controls' view of the module's use: a log of every call (function, slot,
// arguments, result), counters derived from it, and results injected into named functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qorvsim {

// Appends one line, "<function> <key=value ...>", to the call log of the state directory.
// Lines of port traffic may wait in memory until the next other line or a read of the log.
void logCall(const std::string& dir, const std::string& line, bool portTraffic = false);
void flushCallLog();
std::string readCallLog(const std::string& dir);

// Counters from the call log: "initialized <C_Initialize-C_Finalize balance>",
// "sessions <open sessions>" and "logins <slot> <C_Login calls>" per slot, one per line.
std::string callCounters(const std::string& dir);

// Makes `function` return `code` for its next `count` calls (count 0: until cleared).
void injectResult(const std::string& dir, const std::string& function, uint32_t code, unsigned count);
void clearInjections(const std::string& dir);
// The injected result for this call of `function`, if any (uses one of its count).
std::optional<uint32_t> takeInjection(const std::string& dir, const char* function);

std::string hex(unsigned long value);
// Appends hex(value) to `text`.
void appendHex(std::string& text, unsigned long value);

}  // namespace qorvsim
