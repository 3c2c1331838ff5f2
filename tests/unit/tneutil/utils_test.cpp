/*
 * Exercises three tneutil helpers. FormatString is run over output lengths around 256 characters,
 * and also with a wide argument the C locale cannot encode, which must raise tneutil::Exception.
 * GetGMTOffset is read under POSIX TZ strings, and the previous TZ is put back before any
 * expectation. CopyFileIfNewer runs in a fresh temporary directory for each test, where source and
 * destination are written with chosen modification times; the destination's content then shows
 * whether a copy happened.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tneutil/exception.h"
#include "tneutil/utils.h"

namespace {

namespace fs = std::filesystem;

class FormatLength : public testing::TestWithParam<size_t> {};

TEST_P(FormatLength, FormatsAroundTheStackBuffer)
{
    const std::string text(GetParam(), 'x');
    EXPECT_EQ(tneutil::FormatString("%s", text.c_str()), text);
    EXPECT_EQ(tneutil::FormatString("<%s|%d>", text.c_str(), 42), "<" + text + "|42>");
}

// A length of 251 makes the second format's output exactly 256 characters, because '<', '|', '4',
// '2' and '>' add five; the other lengths sit at, beside and far past that size.
INSTANTIATE_TEST_SUITE_P(Table, FormatLength, testing::Values(0, 251, 255, 256, 257, 5000),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return "Length" + std::to_string(info.param);
                         });

TEST(FormatString, StopsOnAnEncodingError)
{
    // A wide character the C locale cannot encode makes vsnprintf fail.
    EXPECT_THROW(tneutil::FormatString("%ls", L"caf\u00E9"), tneutil::Exception);
}

struct ZoneCase {
    const char* name;  // where the zone lies
    const char* tz;
    int offset;
};

void PrintTo(const ZoneCase& c, std::ostream* out)
{
    *out << c.tz;
}

class GmtOffset : public testing::TestWithParam<ZoneCase> {};

TEST_P(GmtOffset, IsPositiveEastOfUtc)
{
    // The pointer from getenv may not survive setenv, so the old value is copied into restore
    // first.
    const char* saved = std::getenv("TZ");
    const std::string restore = saved ? saved : "";
    setenv("TZ", GetParam().tz, 1);
    tzset();
    const int offset = tneutil::GetGMTOffset();
    // TZ is put back and tzset is rerun before the expectation, so a failing case cannot leave its
    // zone set for later tests.
    if (saved)
        setenv("TZ", restore.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(offset, GetParam().offset);
}

// POSIX zone strings name the offset west of UTC.
INSTANTIATE_TEST_SUITE_P(Table, GmtOffset,
                         testing::Values(ZoneCase{"Utc", "UTC0", 0}, ZoneCase{"East", "XST-2", 7200},
                                         ZoneCase{"West", "YST5", -18000}),
                         [](const testing::TestParamInfo<ZoneCase>& info) { return info.param.name; });

class CopyFileIfNewer : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tneutil-copy-XXXXXX";
        dir = mkdtemp(pattern);
        source = dir / "source";
        destination = dir / "destination";
    }
    void TearDown() override { fs::remove_all(dir); }

    static void Put(const fs::path& path, const std::string& text, time_t mtime)
    {
        // The temporary stream is closed at the end of this statement, before utime runs, so the
        // write cannot move the modification time set next.
        std::ofstream(path) << text;
        const utimbuf times{mtime, mtime};
        utime(path.c_str(), &times);
    }
    static std::string Read(const fs::path& path)
    {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }
    void Copy() { tneutil::CopyFileIfNewer(source.wstring().c_str(), destination.wstring().c_str()); }

    fs::path dir, source, destination;
};

TEST_F(CopyFileIfNewer, CopiesOnlyOverAnOlderDestination)
{
    struct Case {
        time_t destinationTime;
        const char* expected;
    };
    const time_t sourceTime = 1700000000;
    // Both files are rewritten on every pass because a copy in an earlier pass overwrote the
    // destination; equal times must keep the destination.
    for (const Case& c : {Case{sourceTime + 60, "old"}, Case{sourceTime, "old"},
                          Case{sourceTime - 60, "new"}}) {
        Put(source, "new", sourceTime);
        Put(destination, "old", c.destinationTime);
        Copy();
        EXPECT_EQ(Read(destination), c.expected) << c.destinationTime - sourceTime;
    }
}

TEST_F(CopyFileIfNewer, CopiesToAMissingDestinationAndIgnoresAMissingSource)
{
    // With neither file present, the copy must neither throw nor create a destination.
    Copy();
    EXPECT_FALSE(fs::exists(destination));
    Put(source, "new", 1700000000);
    Copy();
    EXPECT_EQ(Read(destination), "new");
}

}  // namespace
