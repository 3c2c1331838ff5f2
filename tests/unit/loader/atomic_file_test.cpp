// Atomic file replacement: content, links, permissions, and an old file that survives a
// failed write. New files under the first free name: nothing that exists is ever opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"

namespace fs = std::filesystem;

namespace {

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

// Only what a replacement killed midway left is removed: a temporary file of the replaced
// file's name and pattern, of this user, that no replacement holds and that was written long
// enough ago.
TEST_F(AtomicFile, StaleTemporariesOfTheFileAreRemoved) {
    const auto aged = [](const fs::path& p) {
        const struct timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), hourAgo, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    const fs::path file = dir / "settings.json";
    Write(file, "{}");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool removed;
    } cases[] = {
        {"settings.json.a1B2c3", [&](const fs::path& p) { Write(p, "{\"x"); aged(p); }, true},
        {"settings.json.Zz9Yy8", [&](const fs::path& p) { Write(p, ""); aged(p); }, true},
        {"settings.json.fResh1", [&](const fs::path& p) { Write(p, "{"); }, false},
        {"settings.json.d1rect", [&](const fs::path& p) { fs::create_directory(p); aged(p); }, false},
        {"settings.json.l1nk00",
         [&](const fs::path& p) {
             Write(dir / "kept.txt", "a file of the user's");
             aged(dir / "kept.txt");
             fs::create_symlink("kept.txt", p);
             aged(p);
         },
         false},
        {"settings.json.unreadable", [&](const fs::path& p) { Write(p, "x"); aged(p); }, false},
        {"settings.json.abc12", [&](const fs::path& p) { Write(p, "x"); aged(p); }, false},
        {"settings.json.abc-12", [&](const fs::path& p) { Write(p, "x"); aged(p); }, false},
        {"settings.jsonXa1B2c3", [&](const fs::path& p) { Write(p, "x"); aged(p); }, false},
        {"other.json.a1B2c3", [&](const fs::path& p) { Write(p, "x"); aged(p); }, false},
    };
    for (const auto& c : cases)
        c.make(dir / c.name);
    // One that a replacement holds while it writes it, however old it looks.
    const fs::path held = dir / "settings.json.h0lds1";
    const int holder = open(held.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    aged(held);
    // One of another user, when the test may give it one.
    const fs::path foreign = dir / "settings.json.f0re1g";
    const bool otherUser = geteuid() == 0;
    if (otherUser) {
        Write(foreign, "x");
        ASSERT_EQ(chown(foreign.c_str(), 4242, 4242), 0);
        aged(foreign);
    }

    EXPECT_EQ(RemoveStaleTemporaries(file.string()), 2);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(held));
    EXPECT_EQ(fs::exists(foreign), otherUser);
    EXPECT_EQ(Read(file), "{}");
    EXPECT_EQ(Read(dir / "kept.txt"), "a file of the user's");
    close(holder);

    // Beside the target of a link, where its replacements write.
    fs::create_directory(dir / "dotfiles");
    Write(dir / "dotfiles" / "qorv.json", "{}");
    fs::create_symlink("dotfiles/qorv.json", dir / "qorv.json");
    Write(dir / "dotfiles" / "qorv.json.Q1w2E3", "{");
    aged(dir / "dotfiles" / "qorv.json.Q1w2E3");
    EXPECT_EQ(RemoveStaleTemporaries((dir / "qorv.json").string()), 1);
    EXPECT_FALSE(fs::exists(dir / "dotfiles" / "qorv.json.Q1w2E3"));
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
