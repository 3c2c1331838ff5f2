/*
 * Reads a settings file into one of five states. Stale save temporaries beside the file are
 * removed first, then the file is read up to its size limit. The nesting depth is checked before
 * the JSON parser runs, so deeply nested text never reaches it. When parsing fails, the raw text
 * and the message are kept, and whether only whitespace was read decides between Blank and
 * Invalid.
 */
#include "settingsfile.h"

#include <algorithm>
#include <sstream>
#include <wx/intl.h>
#include <wx/string.h>

#include "atomic_file.h"
#include "paths.h"
#include "regular_file.h"

namespace {

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Why `text` holds no settings document: empty when it does, and `document` holds it.
std::string ParseSettings(const std::string& text, nlohmann::json& document) {
    if (NestsTooDeeply(text))
        return _("it is nested too deeply").utf8_string();
    nlohmann::json parsed;
    std::istringstream in(text);
    try {
        in >> parsed;
    } catch (const std::exception& e) {
        return e.what();
    }
    // Null is accepted: the text "null" loads as a null document.
    if (!parsed.is_object() && !parsed.is_null())
        return _("it does not hold a JSON object").utf8_string();
    document = std::move(parsed);
    return std::string();
}

}  // namespace

size_t JsonNestingDepth(const std::string& text) {
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    // A quote ends a string only when unescaped: in "a\"[" the bracket stays inside the string and
    // adds no depth.
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Example: "{"a":[1]}" reaches depth 2 at the bracket, so 2 is returned even though
            // the text ends at depth 0.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::string SettingsFilePath(const std::string& dir, const char* name) {
    return dir + GetPathSeparator() + name;
}

SettingsFileRead ReadSettingsFile(const std::string& path) {
    RemoveStaleTemporaries(path);
    SettingsFileRead read;
    const FileStatus status = ReadWholeFile(path, kMaxSettingsFileSize, read.text);
    if (status.missing())
        return read;
    // An empty file is passed on to the parser, whose failure then classes it as Blank.
    if (!status.ok() && status.problem != FileProblem::Empty) {
        read.state = SettingsFileRead::NotRead;
        read.reason = status.reason();
        return read;
    }
    read.reason = ParseSettings(read.text, read.document);
    if (read.reason.empty())
        read.state = SettingsFileRead::Loaded;
    else
        read.state = IsBlank(read.text) ? SettingsFileRead::Blank : SettingsFileRead::Invalid;
    return read;
}
