// Atomic file replacement: content, links, permissions, names of every length, an old file
// that survives a failed write, and nothing left for good by a writer killed midway. New
// files under the first free name: nothing that exists is ever opened.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "atomic_file.h"

namespace fs = std::filesystem;

namespace {

// From here on, this process makes no unnamed files: open with O_TMPFILE fails with
// EOPNOTSUPP, as on a file system without them. False when the kernel takes no filter.
bool RefuseUnnamedFiles() {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the flags' low half comes first");
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

constexpr int kNoFilter = 77;

// Runs `body` in a child process; with `unnamed` false, one that makes no unnamed files.
// Returns the child's wait status; its exit code is 1 when an expectation failed or `body`
// threw.
int InChild(bool unnamed, const std::function<void()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (!unnamed && !RefuseUnnamedFiles())
            _exit(kNoFilter);
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

// Runs `body` in a child that makes unnamed files and in one that makes none: the two ways
// the file system may have.
void BothWays(const std::function<void()>& body) {
    for (const bool unnamed : {true, false}) {
        const int status = InChild(unnamed, body);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter)
            GTEST_SKIP() << "no seccomp filter: files cannot be refused unnamed";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (unnamed ? "with" : "without") << " unnamed files: status " << status;
    }
}

class AtomicFile : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/atomic-file-test-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void Write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static mode_t Mode(const fs::path& p) {
        struct stat st {};
        stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    static mode_t Umask() {
        const mode_t mask = umask(0);
        umask(mask);
        return mask;
    }
    size_t Entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
    fs::path dir;
};

TEST_F(AtomicFile, NewFileGetsTheDataAndTheMode) {
    const fs::path file = dir / "backup.ebk";
    ReplaceFileAtomically(file, std::string("a\0b", 3), 0600);
    EXPECT_EQ(Read(file), std::string("a\0b", 3));
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFile, ExistingFileIsReplacedAndNeverWidened) {
    const struct {
        mode_t old, asked, expected;
    } cases[] = {{0600, 0644, 0600}, {0644, 0600, 0600}, {0640, 0644, 0640}};
    for (const auto& c : cases) {
        const fs::path file = dir / "key.pem";
        Write(file, "old contents, longer than the new");
        chmod(file.c_str(), c.old);
        ReplaceFileAtomically(file, "new", c.asked);
        EXPECT_EQ(Read(file), "new");
        EXPECT_EQ(Mode(file), c.expected) << std::oct << c.old << " " << c.asked;
    }
}

TEST_F(AtomicFile, SymbolicLinkKeepsPointingAtTheReplacedTarget) {
    fs::create_directory(dir / "real");
    Write(dir / "real" / "settings.json", "{}");
    fs::create_symlink("real/settings.json", dir / "link.json");
    ReplaceFileAtomically(dir / "link.json", "{\"a\":1}");
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(Read(dir / "real" / "settings.json"), "{\"a\":1}");

    fs::create_symlink("real/new.json", dir / "dangling.json");
    ReplaceFileAtomically(dir / "dangling.json", "x");
    EXPECT_EQ(Read(dir / "real" / "new.json"), "x");
}

TEST_F(AtomicFile, FailedRenameKeepsTheOldFileAndLeavesNoTemporary) {
    // A non-empty directory where the file should go: everything but the rename works.
    const fs::path target = dir / "backup.ebk";
    fs::create_directory(target);
    Write(target / "inside", "old");
    try {
        ReplaceFileAtomically(target, "new");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), target.string() + ": Is a directory");
    }
    EXPECT_EQ(Read(target / "inside"), "old");
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFile, MissingDirectoryIsReported) {
    EXPECT_THROW(ReplaceFileAtomically(dir / "no" / "such.pem", "x"), std::runtime_error);
    EXPECT_THROW(ReplaceFileAtomically("", "x"), std::runtime_error);
}

// Only what a replacement killed midway left is removed, by the next replacement in the
// folder: a temporary file of the program's own name, of this user, that no replacement holds
// and that was written long enough ago.
TEST_F(AtomicFile, StaleTemporariesInTheFolderAreRemoved) {
    const auto aged = [](const fs::path& p) {
        const struct timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), hourAgo, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    const fs::path file = dir / "backup.ebk";
    Write(file, "old");
    Write(dir / "kept.txt", "a file of the user's");
    aged(dir / "kept.txt");
    enum Kind { OldFile, OldEmptyFile, NewFile, OldDirectory, OldLink };
    const struct {
        const char* name;
        Kind kind;
        bool removed;
    } cases[] = {
        {".qorv-manager-write.a1B2c3", OldFile, true},
        {".qorv-manager-write.Zz9Yy8", OldEmptyFile, true},
        {".qorv-manager-write.fResh1", NewFile, false},
        {".qorv-manager-write.d1rect", OldDirectory, false},
        {".qorv-manager-write.l1nk00", OldLink, false},
        {".qorv-manager-write.unreadable", OldFile, false},
        {".qorv-manager-write.abc12", OldFile, false},
        {".qorv-manager-write.abc-12", OldFile, false},
        {".qorv-manager-writeXa1B2c3", OldFile, false},
        {"qorv-manager-write.a1B2c3", OldFile, false},
        {"backup.ebk.a1B2c3", OldFile, false},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / c.name;
        switch (c.kind) {
        case OldFile:
        case NewFile: Write(p, "x"); break;
        case OldEmptyFile: Write(p, ""); break;
        case OldDirectory: fs::create_directory(p); break;
        case OldLink: fs::create_symlink("kept.txt", p); break;
        }
        if (c.kind != NewFile)
            aged(p);
    }
    // One that a replacement holds while it writes it, however old it looks.
    const fs::path held = dir / ".qorv-manager-write.h0lds1";
    const int holder = open(held.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    aged(held);
    // One of another user, when the test may give it one.
    const fs::path foreign = dir / ".qorv-manager-write.f0re1g";
    const bool otherUser = geteuid() == 0;
    if (otherUser) {
        Write(foreign, "x");
        ASSERT_EQ(chown(foreign.c_str(), 4242, 4242), 0);
        aged(foreign);
    }

    ReplaceFileAtomically(file, "new");
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(held));
    EXPECT_EQ(fs::exists(foreign), otherUser);
    EXPECT_EQ(Read(file), "new");
    EXPECT_EQ(Read(dir / "kept.txt"), "a file of the user's");
    close(holder);
    EXPECT_EQ(RemoveStaleTemporaries(file.string()), 1) << "the one no longer held";

    // Beside the target of a link, where its replacements write.
    fs::create_directory(dir / "dotfiles");
    Write(dir / "dotfiles" / "qorv.json", "{}");
    fs::create_symlink("dotfiles/qorv.json", dir / "qorv.json");
    Write(dir / "dotfiles" / ".qorv-manager-write.Q1w2E3", "{");
    aged(dir / "dotfiles" / ".qorv-manager-write.Q1w2E3");
    EXPECT_EQ(RemoveStaleTemporaries((dir / "qorv.json").string()), 1);
    EXPECT_FALSE(fs::exists(dir / "dotfiles" / ".qorv-manager-write.Q1w2E3"));
}

// Every name that the file system takes is written, however long: the temporary file's name
// does not add to it.
TEST_F(AtomicFile, EveryValidNameIsWritten) {
    const fs::path longest = dir / std::string(NAME_MAX, 'n');
    BothWays([&] {
        ReplaceFileAtomically(longest, "first");
        ReplaceFileAtomically(longest, "second");
        EXPECT_EQ(Read(longest), "second");
        EXPECT_EQ(Entries(), 1u);
        fs::remove(longest);
    });
    const fs::path tooLong = dir / std::string(NAME_MAX + 1, 'n');
    try {
        ReplaceFileAtomically(tooLong, "x");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), tooLong.string() + ": File name too long");
    }
    EXPECT_EQ(Entries(), 0u);
}

// A writer killed while it writes leaves nothing where the file system has unnamed files;
// where it has none, what it left goes with the next replacement in the folder, once no
// replacement can still be writing it.
TEST_F(AtomicFile, AWriterKilledMidwayLeavesNothingForGood) {
    const fs::path file = dir / "backup.ebk";
    Write(file, "old");
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "with unnamed files" : "without unnamed files");
        const int status = InChild(unnamed, [&] {
            FileReplacement replacement(file.string(), 0600);
            EXPECT_EQ(write(replacement.fd(), "half", 4), 4);
            raise(SIGKILL);
        });
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter)
            GTEST_SKIP() << "no seccomp filter: files cannot be refused unnamed";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(Read(file), "old");
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path() != file)
                left.push_back(entry.path());
        }
        if (unnamed) {
            EXPECT_TRUE(left.empty());
            continue;
        }
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(Read(left[0]), "half");
        const struct timespec minuteAgo[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, left[0].c_str(), minuteAgo, 0), 0);
        ReplaceFileAtomically(dir / "other.pem", "next");
        EXPECT_EQ(Entries(), 2u);
        EXPECT_FALSE(fs::exists(left[0]));
    }
}

TEST_F(AtomicFile, NewFileTakesTheFirstNameNothingHolds) {
    const FileNames names = [&](unsigned n) {
        return (dir / ("run-" + std::to_string(n) + ".log")).string();
    };
    // Every kind of entry holds its name: a file, a directory, a link to a file and a
    // dangling link (which an open without O_EXCL would follow and create).
    Write(dir / "run-0.log", "another run");
    fs::create_directory(dir / "run-1.log");
    fs::create_symlink("run-0.log", dir / "run-2.log");
    fs::create_symlink("elsewhere.log", dir / "run-3.log");

    std::string path;
    const int fd = CreateNewFile(names, 0600, path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "mine", 4), 4);
    close(fd);
    EXPECT_EQ(path, names(4));
    EXPECT_EQ(Read(path), "mine");
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Read(dir / "run-0.log"), "another run");
    EXPECT_FALSE(fs::exists(dir / "elsewhere.log"));

    EXPECT_EQ(WriteNewFile(names, "second", 0644), names(5));
    EXPECT_EQ(Read(names(5)), "second");
    EXPECT_EQ(Mode(names(5)), 0644u & ~Umask());
}

TEST_F(AtomicFile, NewFileInAMissingDirectoryIsReported) {
    const FileNames names = [&](unsigned) { return (dir / "no" / "such.log").string(); };
    std::string path;
    try {
        CreateNewFile(names, 0600, path);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), names(0) + ": No such file or directory");
    }
    EXPECT_THROW(WriteNewFile(names, "x"), std::runtime_error);
}

}  // namespace
