// Settings files that cannot be read whole, each made at a path: nothing may wait on them or
// read them into memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace qorvtest {

struct UnreadableFile {
    const char* name;
    void (*make)(const std::filesystem::path& path);
    const char* reason;  // as the reader gives it
};

inline std::vector<UnreadableFile> UnreadableFiles() {
    namespace fs = std::filesystem;
    return {
        {"a FIFO that no one writes to",
         [](const fs::path& path) { mkfifo(path.c_str(), 0600); }, "not a regular file"},
        {"a directory", [](const fs::path& path) { fs::create_directory(path); },
         "not a regular file"},
        {"larger than any settings file (sparse)",
         [](const fs::path& path) {
             std::ofstream(path) << "{}";
             fs::resize_file(path, uint64_t(4) << 30);
         },
         "too large"},
    };
}

// What is at `path`: its type and, for a regular file, its size.
inline std::pair<std::filesystem::file_type, uintmax_t> Shape(const std::filesystem::path& path) {
    const auto type = std::filesystem::status(path).type();
    return {type, type == std::filesystem::file_type::regular ? std::filesystem::file_size(path) : 0};
}

}  // namespace qorvtest
