// Whole-file reads: only regular files, never waiting on a FIFO or a device, refused above
// the cap before anything is read, and failed when the file changes while it is read.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "regular_file.h"

namespace fs = std::filesystem;

namespace {

class RegularFileTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/regular-file-test-XXXXXX";
        // mkdtemp fills in the XXXXXX of pattern in place and returns it, so dir copies the path
        // before the array goes out of scope. TearDown removes the directory along with everything
        // a test put in it.
        dir = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir); }
    // The ofstream is a temporary, so it is flushed and closed at the end of the statement, and
    // the file is complete before its path is returned.
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
    fs::path dir;
};

TEST_F(RegularFileTest, ReadsOnlyWhatIsAWholeRegularFileWithinTheCap) {
    constexpr uint64_t kCap = 16;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = dir / "sparse";
    // Against the 16-byte cap, the size alone must give TooLarge, so the reader has to refuse from
    // the file's reported size before reading or allocating anything.
    fs::resize_file(Write("sparse", ""), uint64_t(64) << 30);  // 64 GiB, no disk used
    const struct {
        const char* name;
        std::string path;
        FileProblem problem;
        std::string content;
    } cases[] = {
        {"at the cap", Write("full", std::string(kCap, 'x')), FileProblem::None,
         std::string(kCap, 'x')},
        {"binary", Write("binary", std::string("a\0b", 3)), FileProblem::None,
         std::string("a\0b", 3)},
        {"one byte over", Write("over", std::string(kCap + 1, 'x')), FileProblem::TooLarge, ""},
        {"sparse and huge", sparse, FileProblem::TooLarge, ""},
        {"empty", Write("empty", ""), FileProblem::Empty, ""},
        {"missing", dir / "missing", FileProblem::Unreadable, ""},
        {"a directory", dir.string(), FileProblem::NotRegular, ""},
        {"a FIFO without writer", fifo, FileProblem::NotRegular, ""},
        {"a device", "/dev/null", FileProblem::NotRegular, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from "stale" shows that ReadWholeFile sets content on every outcome: to the
        // file's bytes on success, and to empty on each refusal.
        std::string content = "stale";
        const FileStatus status = ReadWholeFile(c.path, kCap, content);
        EXPECT_EQ(status.problem, c.problem) << status.reason();
        EXPECT_EQ(content, c.content);
    }
}

TEST_F(RegularFileTest, MemoryThatCannotBeHadIsARefusalNotAnException) {
    const std::string path = Write("key.pem", "a key");
    // The allocator throws std::bad_alloc for any size. ReadWholeFile is expected to report
    // Unreadable with ENOMEM instead of letting the exception escape.
    const FileStatus status = ReadWholeFile(path, 1 << 20, [](size_t) -> void* {
        throw std::bad_alloc();
    });
    EXPECT_EQ(status.problem, FileProblem::Unreadable);
    EXPECT_EQ(status.errorNumber, ENOMEM);
}

TEST_F(RegularFileTest, AFileThatChangesWhileReadIsRefused) {
    const struct {
        const char* name;
        void (*change)(const std::string& path);
    } cases[] = {
        {"shrank", [](const std::string& path) { fs::resize_file(path, 3); }},
        {"grew", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }},
        {"rewritten in place",
         [](const std::string& path) {
             // Opening with both in and out does not truncate, so "ABC" overwrites bytes 0 to 2
             // and the size stays 10. Only the file's times show this change.
             std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "ABC";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("changing", "0123456789");
        // An hour back: the change shows in its times however coarse the clock.
        const struct timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), hourAgo, 0), 0);
        RegularFile file;
        ASSERT_TRUE(file.Open(path).ok());
        // The size is taken at Open. The three changes then leave it at 3, at 14 (ten plus
        // "more"), or at 10 with new bytes, and ReadExactly must report Changed in each case.
        ASSERT_EQ(file.size(), 10u);
        c.change(path);
        std::string buffer(10, '\0');
        EXPECT_EQ(file.ReadExactly(buffer.data(), buffer.size()).problem, FileProblem::Changed);
    }
}

}  // namespace
