// A log target that keeps every line, for tests that check what an operation logged.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "logtarget.h"

class RecordingLog : public varkel::ILogTarget {
public:
    using varkel::ILogTarget::log;
    void log(int level, const std::string& text) override { lines.emplace_back(level, text); }
    bool contains(int level, const std::string& text) const {
        for (const auto& line : lines)
            if (line.first == level && line.second == text)
                return true;
        return false;
    }
    std::vector<std::pair<int, std::string>> lines;
};
