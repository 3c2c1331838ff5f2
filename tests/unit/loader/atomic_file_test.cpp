// Atomic file replacement: content, links, permissions, and an old file that survives a
// failed write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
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

}  // namespace
