// Per-user configuration paths (POSIX).
#include "paths.h"

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

const char* GetPathSeparator() {
    return "/";
}

void GetHomeDir(std::string& out) {
    const char* home = nullptr;
    // The password entry wins over HOME, which is read only when getuid has no entry.
    if (const passwd* entry = getpwuid(getuid()))
        home = entry->pw_dir;
    else
        home = std::getenv("HOME");
    // With neither, `out` keeps whatever it held.
    if (home)
        out = std::string(home) + "/";
}

std::string GetCurrentDirPath() {
    // A working directory longer than 4095 bytes makes getcwd fail, giving "".
    char buffer[4096] = {};
    if (!getcwd(buffer, sizeof buffer))
        return "";
    return std::string(buffer) + "/";
}

int MakeDir(const char* path) {
    return mkdir(path, 0750);
}

bool DirExists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {
bool CanOpen(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}
}  // namespace

std::string FindConfigFile(const char* name) {
    // `name` is opened relative to the working directory, so a file there wins over ~/.qorv/.
    if (CanOpen(name))
        return GetCurrentDirPath();
    std::string dir;
    GetHomeDir(dir);
    dir += ".qorv/";
    if (DirExists(dir.c_str()) && CanOpen(dir + name))
        return dir;
    // The system directory is returned without checking that the file is there.
    return "/usr/local/etc/qorv/";
}
