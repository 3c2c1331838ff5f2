// Whole files as text, for tests that check what the program wrote.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace qorvtest {

// Reads a whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace qorvtest
