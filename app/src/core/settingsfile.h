// What the program's two JSON settings files share, its own "qorv_manager.json" and the
// daemon's "qorvconfig.json": where they are, and how they are read. What each does with a
// file that does not load is its own.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

// Far more than either file's settings take: a larger file is not read.
constexpr size_t kMaxSettingsFileSize = 256 * 1024;

// The nesting limit: no real settings file nests deeper, and a document nested very deeply
// would exhaust the stack when it is written back.
constexpr size_t kMaxJsonNesting = 64;

// How deeply arrays and objects nest in the JSON text `text` (strings skipped), found
// without parsing it.
size_t JsonNestingDepth(const std::string& text);

// The text nests deeper than kMaxJsonNesting.
inline bool NestsTooDeeply(const std::string& text) {
    return JsonNestingDepth(text) > kMaxJsonNesting;
}

// The settings file `name` in the directory `dir` (UTF-8).
std::string SettingsFilePath(const std::string& dir, const char* name);

// What reading a settings file found.
struct SettingsFileRead {
    enum State {
        Missing,  // no such file (a link to none included)
        NotRead,  // not a regular file, above kMaxSettingsFileSize, unreadable: nothing was read
        Blank,    // read: no byte, or nothing but blanks
        Invalid,  // read: not JSON, nested too deeply, or a JSON value that is not an object
        Loaded,   // read: `document` holds it
    };
    State state = Missing;
    std::string text;         // the bytes read: Blank, Invalid, Loaded
    nlohmann::json document;  // Loaded: the file's first JSON value, an object or null
    // NotRead, Blank, Invalid: what is wrong, in a few words (UTF-8, as the reader or the
    // parser gave it: it may quote the file)
    std::string reason;
};

// Removes what saves killed midway left beside `path` (RemoveStaleTemporaries), then reads
// the file whole and parses it. Like the stream extraction it uses, text after the first
// complete JSON value is ignored; a partly parsed document is never kept. Never throws.
SettingsFileRead ReadSettingsFile(const std::string& path);
