// Helpers shared by the fuzz targets: the checks a target makes on what the program did,
// a scratch directory for the files an input needs, and a quiet toolkit.
#pragma once

#include <string>

namespace fuzz {

// Ends the run with `what` on standard error unless `holds`; libFuzzer then keeps the input.
void Require(bool holds, const char* what);

bool IsUtf8(const std::string& text);  // an empty text is
// A failure's text for the user: not empty, and no label whose detail was lost (a text that
// ends in ": "). Bytes that are not UTF-8 may stand in it: the windows replace them.
bool ShownWhole(const std::string& text);

// A directory of its own for one target, on a memory file system where there is one,
// removed when the process ends.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const char* name);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return m_path; }
    std::string File(const char* name) const { return m_path + "/" + name; }
    void Clear() const;  // removes everything in it

private:
    std::string m_path;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Initialises the toolkit's base library once, with logging off (the targets check results,
// not log lines, and a log line per input would slow them down).
void QuietToolkit();

}  // namespace fuzz
