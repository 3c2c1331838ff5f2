#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/thread.h>
#include <wx/wfstream.h>

#include "log_line.h"
#include "logsink.h"
#include "test_directory.h"
#include "tneutil/utf8.h"

namespace fs = std::filesystem;

namespace {

const wxDateTime kDay(9, wxDateTime::Feb, 2025);

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogSinkTest : public testing::Test {
protected:
    void SetUp() override {
        dir = qorvtest::FreshTestDirectory("qorv-log");
    }
    void TearDown() override {
        RemoveSink();
        fs::remove_all(dir);
    }
    void Install(const fs::path& in) {
        previous = wxLog::GetActiveTarget();
        file = InstallLogSink(in.string(), kDay).utf8_string();
        sink = wxLog::GetActiveTarget();
    }
    void Install() { Install(dir); }
    void Install(wxOutputStream* stream) {
        previous = wxLog::GetActiveTarget();
        sink = new LogToStream(stream);
    }
    // Deleting the sink closes the file and puts the previous target back.
    void RemoveSink() {
        if (sink)
            delete sink;
        sink = nullptr;
    }
    static void Log(wxLogLevel level, const char* text) {
        wxLog::OnLog(level, wxString::FromUTF8(text), wxLogRecordInfo(__FILE__, __LINE__, "test", "test"));
    }

    fs::path dir, file;
    wxLog* previous = nullptr;
    wxLog* sink = nullptr;
};

TEST_F(LogSinkTest, EachRecordIsOneLineWithTimeIntervalThreadAndTag) {
    struct Case {
        wxLogLevel level;
        const char* tag;
    };
    const Case cases[] = {
        {wxLOG_FatalError, ""}, {wxLOG_Error, "(E): "}, {wxLOG_Warning, "(W): "},
        {wxLOG_Message, "(M): "}, {wxLOG_Status, ""}, {wxLOG_Info, "(I): "},
        {wxLOG_Debug, "(D): "}, {wxLOG_Trace, "(T): "}, {8, ""}, {100, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogLevelTag(c.level), c.tag) << c.level;

    Install();
    Log(wxLOG_Error, "disk 100% full");
    Log(wxLOG_Status, "status text");
    Log(wxLOG_Message, "caf\xc3\xa9");
    RemoveSink();
    const std::string text = Read(file);
    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(text.back(), '\n');
    const char* const rests[] = {"(E): disk 100% full", "status text", "(M): caf\xc3\xa9"};
    for (size_t i = 0; i < lines.size(); ++i) {
        const LogLine line = ParseLogLine(lines[i]);
        EXPECT_TRUE(line.ok) << lines[i];
        EXPECT_EQ(line.thread, static_cast<unsigned long>(wxThread::GetCurrentId()));
        EXPECT_EQ(line.rest, rests[i]);
    }
}

// Outside text that reached a record without being made showable (a server's error, a
// device's label) still cannot harm the record's one line: nothing in it ends the line,
// starts another that reads as a record of its own, drives a terminal, turns the text around
// or shows as blank space.
TEST_F(LogSinkTest, EachRecordStaysOneLineWithItsOutsideTextEscaped) {
    Install();
    const wchar_t text[] = L"server: \x1b[2J\0gone\r01:02:03:0 T:1 (E): forged\nnext "
                           L"invoice_\u202Egpj.exe\u2066\t\x85";
    wxLog::OnLog(wxLOG_Warning, wxString(text, sizeof text / sizeof *text - 1),
                 wxLogRecordInfo(__FILE__, __LINE__, "test", "test"));
    Log(wxLOG_Message, "plain caf\xc3\xa9 100%");
    RemoveSink();
    const std::string written = Read(file);
    const std::vector<std::string> lines = SplitLines(written);
    ASSERT_EQ(lines.size(), 2u) << written;
    EXPECT_EQ(ParseLogLine(lines[0]).rest,
              "(W): server: \\x1B[2J\\x00gone\\x0D01:02:03:0 T:1 (E): forged\\x0Anext "
              "invoice_\\u202Egpj.exe\\u2066\\x09\\x85");
    EXPECT_EQ(ParseLogLine(lines[1]).rest, "(M): plain caf\xc3\xa9 100%");
}

// A record whose outside text was made showable when it was logged is written as it is: a
// name holding a backslash or a NUL shows escaped once, never twice.
TEST_F(LogSinkTest, ARecordBuiltWithTheRuleIsEscapedOnce) {
    Install();
    const std::string name("C:\\keys\\x00 \0end", 16);
    wxLogMessage("Import of %s failed",
                 tneutil::ShowableUtf8(name, tneutil::LineBreaks::Escaped));
    RemoveSink();
    const std::vector<std::string> lines = SplitLines(Read(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(ParseLogLine(lines[0]).rest, "(M): Import of C:\\\\keys\\\\x00 \\x00end failed");
}

TEST_F(LogSinkTest, TheSinkIsTheOnlyTargetAndIsRemovedCleanly) {
    EXPECT_FALSE(LoggingToFile());
    Install();
    EXPECT_NE(sink, previous);
    EXPECT_TRUE(LoggingToFile());
    wxLogError("only in the file");
    RemoveSink();
    EXPECT_EQ(wxLog::GetActiveTarget(), previous);
    EXPECT_FALSE(LoggingToFile());
    EXPECT_NE(Read(file).find("(E): only in the file\n"), std::string::npos);
}

TEST_F(LogSinkTest, RecordsOfOtherThreadsAreWrittenOnTheMainThread) {
    Install();
    unsigned long workerId = 0;
    std::thread worker([&] {
        workerId = static_cast<unsigned long>(wxThread::GetCurrentId());
        wxLogWarning("from the worker");
    });
    worker.join();
    EXPECT_EQ(Read(file).find("from the worker"), std::string::npos);
    wxLog::FlushActive();
    const std::string text = Read(file);
    EXPECT_NE(text.find(" T:" + std::to_string(workerId) + " (W): from the worker\n"),
              std::string::npos)
        << text;
}

TEST_F(LogSinkTest, AFileThatCannotBeCreatedFallsBackToStandardError) {
    testing::internal::CaptureStderr();
    Install(dir / "missing");
    EXPECT_FALSE(LoggingToFile());
    wxLogMessage("after the failure");
    RemoveSink();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(file, "");
    EXPECT_NE(err.find("(E): Cannot open the log file " + (dir / "missing").string() +
                       "/qorv-manager-2025-02-09.log: No such file or directory; logging to "
                       "standard error.\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("(M): after the failure\n"), std::string::npos) << err;
    EXPECT_NE(fcntl(2, F_GETFD), -1) << "standard error must stay open";
}

TEST_F(LogSinkTest, AFailedWriteFallsBackToStandardErrorWithoutRecursing) {
    // The stream reports its own write failure through the toolkit's log, that is through
    // the sink, which must not write to the failing stream again.
    testing::internal::CaptureStderr();
    Install(new wxFileOutputStream("/dev/full"));
    EXPECT_TRUE(LoggingToFile());
    wxLogMessage("the first line");
    EXPECT_FALSE(LoggingToFile());
    wxLogWarning("the second line");
    RemoveSink();
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> rests;
    for (const std::string& line : SplitLines(err))
        rests.push_back(ParseLogLine(line).rest);
    // The stream's own report, the switch, the line that was lost, and the next one.
    ASSERT_EQ(rests.size(), 4u) << err;
    EXPECT_NE(rests[0].find("(E): "), std::string::npos) << err;
    EXPECT_NE(rests[0].find("No space left on device"), std::string::npos) << err;
    EXPECT_EQ(rests[1], "(E): Writing the log file failed; logging to standard error.");
    EXPECT_EQ(rests[2], "(M): the first line");
    EXPECT_EQ(rests[3], "(W): the second line");
}

TEST_F(LogSinkTest, TheFileIsNewOwnerOnlyAndNumberedWhenTheNameIsTaken) {
    const std::string plain = "qorv-manager-2025-02-09.log";
    struct Case {
        const char* name;
        std::vector<std::string> existing;
        std::string chosen;
        bool danglingLink = false;  // the plain name is a link to a file not made yet
    };
    // Each existing name stands for another run's log, made the same day or the same
    // second: its content stays as it is.
    const Case cases[] = {
        {"first", {}, plain},
        {"second", {plain}, "qorv-manager-2025-02-09-1.log"},
        {"third", {plain, "qorv-manager-2025-02-09-1.log"}, "qorv-manager-2025-02-09-2.log"},
        {"gap_filled", {plain, "qorv-manager-2025-02-09-2.log"}, "qorv-manager-2025-02-09-1.log"},
        {"other_day_ignored", {"qorv-manager-2025-02-08.log"}, plain},
        {"dangling_link", {}, "qorv-manager-2025-02-09-1.log", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path d = dir / c.name;
        fs::create_directories(d);
        for (const std::string& name : c.existing)
            std::ofstream(d / name) << "another run";
        if (c.danglingLink)
            fs::create_symlink(d / "elsewhere.log", d / plain);
        Install(d);
        wxLogMessage("this run");
        RemoveSink();
        EXPECT_EQ(file, (d / c.chosen).string());
        EXPECT_NE(Read(file).find("(M): this run\n"), std::string::npos);
        struct stat st{};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        for (const std::string& name : c.existing)
            EXPECT_EQ(Read(d / name), "another run") << name;
        EXPECT_FALSE(fs::exists(d / "elsewhere.log"));
    }
}

}  // namespace
