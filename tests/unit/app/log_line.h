// Splits one line of the program's log file: "%H:%M:%S:" "%lu T:%lu " then tag and text.
#pragma once

#include <cctype>
#include <string>
#include <vector>

struct LogLine {
    bool ok = false;
    unsigned long interval = 0;
    unsigned long thread = 0;
    std::string rest;  // tag and text
};

inline LogLine ParseLogLine(const std::string& line) {
    LogLine parsed;
    const char* p = line.c_str();
    for (int field = 0; field < 3; ++field) {
        if (!isdigit(static_cast<unsigned char>(p[0])) || !isdigit(static_cast<unsigned char>(p[1])) || p[2] != ':')
            return parsed;
        p += 3;
    }
    char* end = nullptr;
    parsed.interval = std::strtoul(p, &end, 10);
    if (end == p || std::string(end, 3) != " T:")
        return parsed;
    p = end + 3;
    parsed.thread = std::strtoul(p, &end, 10);
    if (end == p || *end != ' ')
        return parsed;
    parsed.rest = end + 1;
    parsed.ok = true;
    return parsed;
}

// The lines of a log file's text, without their line ends.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}
