/*
 * Implements the helpers the fuzz targets share. Require aborts with a tagged line on standard
 * error, the text checks judge what a target hands back, and ScratchDirectory, WriteFile and
 * ReadFile give each target files of its own.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

namespace fs = std::filesystem;

namespace fuzz {

void Require(bool holds, const char* what)
{
    if (holds)
        return;
    fprintf(stderr, "\n==%d== FUZZ CHECK FAILED: %s\n", static_cast<int>(getpid()), what);
    // abort rather than exit, so libFuzzer treats the check as a crash.
    abort();
}

bool IsUtf8(const std::string& text)
{
    // A failed conversion yields an empty wxString, so a non-empty result means the bytes decoded.
    // An empty text is accepted on its own.
    return text.empty() || !wxString::FromUTF8(text.data(), text.size()).empty();
}

bool ShownWhole(const std::string& text)
{
    // "Cannot open: " is only a label, while "Cannot open: x" and ":" count as whole.
    const bool labelOnly = text.size() >= 2 && text.compare(text.size() - 2, 2, ": ") == 0;
    return !text.empty() && !labelOnly;
}

ScratchDirectory::ScratchDirectory(const char* name)
{
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / (std::string("qorv-fuzz-") + name + "-XXXXXX")).string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why it gets the string's own buffer.
    Require(mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
    m_path = pattern;
}

ScratchDirectory::~ScratchDirectory()
{
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

void ScratchDirectory::Clear() const
{
    for (const fs::directory_entry& entry : fs::directory_iterator(m_path))
        fs::remove_all(entry.path());
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    Require(out.good(), "cannot write a scratch file");
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void QuietToolkit()
{
    // Static, so the toolkit initialises once per process; later calls only check it again and
    // turn logging off.
    static wxInitializer toolkit;
    Require(toolkit.IsOk(), "the toolkit does not initialise");
    wxLog::EnableLogging(false);
}

}  // namespace fuzz
