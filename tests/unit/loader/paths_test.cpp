// Per-user path functions. Cases that need a user without a password-database entry run in
// a child process under an unused uid (the test then needs root).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "paths.h"

namespace fs = std::filesystem;

namespace {

// Used as both the uid and the gid of the child. RequireRootAndUnknownUid checks that it has no
// password-database entry.
constexpr uid_t kUidWithoutEntry = 4242;

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the XXXXXX with a unique suffix and creates the directory, with
        // permissions 0700.
        char pattern[] = "/tmp/paths-test-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Runs `body` in a child process as a uid without a password-database entry; the child's
// exit status is the number of failed checks.
int RunAsUnknownUser(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        if (setgid(kUidWithoutEntry) != 0 || setuid(kUidWithoutEntry) != 0)
            _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

void RequireRootAndUnknownUid() {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to a uid without a password-database entry";
    // The fallback cases need a uid that has no password-database entry.
    ASSERT_EQ(getpwuid(kUidWithoutEntry), nullptr);
}

TEST(Paths, SeparatorAndCurrentDirectory) {
    EXPECT_STREQ(GetPathSeparator(), "/");
    // The current directory is returned with a trailing separator.
    EXPECT_EQ(GetCurrentDirPath(), fs::current_path().string() + "/");
}

TEST(Paths, HomeComesFromThePasswordDatabaseFirst) {
    // HOME is set to another value to show that it is ignored while the user has an entry.
    setenv("HOME", "/somewhere/else", 1);
    std::string home = "unchanged";
    GetHomeDir(home);
    EXPECT_EQ(home, std::string(getpwuid(getuid())->pw_dir) + "/");
}

TEST(Paths, HomeFallsBackToTheEnvironmentOnlyWithoutAnEntry) {
    RequireRootAndUnknownUid();
    EXPECT_EQ(RunAsUnknownUser([] {
                  setenv("HOME", "/home/nobody-here", 1);
                  std::string home = "unchanged";
                  GetHomeDir(home);
                  // With HOME set, the result is that value plus "/". With HOME unset, the
                  // argument must stay as it was.
                  int failures = home != "/home/nobody-here/";
                  unsetenv("HOME");
                  home = "unchanged";
                  GetHomeDir(home);
                  return failures + (home != "unchanged");
              }),
              0);
}

TEST(Paths, DirExistsAndMakeDir) {
    TempDir tmp;
    const fs::path file = tmp.path() / "file", dir = tmp.path() / "dir";
    std::ofstream(file) << "x";
    struct {
        fs::path path;
        bool exists;
    } cases[] = {{tmp.path(), true}, {file, false}, {tmp.path() / "missing", false}};
    for (const auto& c : cases)
        EXPECT_EQ(DirExists(c.path.c_str()), c.exists) << c.path;

    // With umask 022, MakeDir yields 0750.
    mode_t previous = umask(022);
    EXPECT_EQ(MakeDir(dir.c_str()), 0);
    umask(previous);
    struct stat info;
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    // A second call on the existing directory returns -1.
    EXPECT_EQ(MakeDir(dir.c_str()), -1) << "mkdir's own result on an existing directory";
}

TEST(Paths, FindConfigFileSearchesCwdThenHomeThenSystem) {
    RequireRootAndUnknownUid();
    TempDir home, cwd;
    // Opens the 0700 directories so that the unknown uid can enter and read them.
    fs::permissions(home.path(), fs::perms::all);
    fs::permissions(cwd.path(), fs::perms::all);
    fs::create_directories(home.path() / ".qorv");
    std::ofstream(home.path() / ".qorv" / "in-home.json") << "{}";
    std::ofstream(cwd.path() / "in-cwd.json") << "{}";
    const std::string homeDir = home.path().string(), cwdDir = cwd.path().string();

    EXPECT_EQ(RunAsUnknownUser([&] {
                  setenv("HOME", homeDir.c_str(), 1);
                  // Code 50 marks a chdir failure apart from check counts.
                  if (chdir(cwdDir.c_str()) != 0)
                      return 50;
                  int failures = 0;
                  // The search order is the working directory, then the home's .qorv directory,
                  // then /usr/local/etc/qorv/ when the name is found nowhere.
                  failures += FindConfigFile("in-cwd.json") != cwdDir + "/";
                  // An absolute name that opens gives the working directory, not its own.
                  const std::string absolute = homeDir + "/.qorv/in-home.json";
                  failures += FindConfigFile(absolute.c_str()) != cwdDir + "/";
                  failures += FindConfigFile("in-home.json") != homeDir + "/.qorv/";
                  failures += FindConfigFile("nowhere.json") != "/usr/local/etc/qorv/";
                  return failures;
              }),
              0);
}

}  // namespace
