// Per-user configuration paths of the device library support code (POSIX).
#pragma once

#include <string>

const char* GetPathSeparator();
// Replaces `out` with the real user's home directory and "/"; leaves it unchanged when
// there is none.
void GetHomeDir(std::string& out);
// The working directory and "/", or "" when it cannot be read.
std::string GetCurrentDirPath();
int MakeDir(const char* path);  // mkdir(path, 0750)
bool DirExists(const char* path);
// The directory prefix (ending in "/") under which the configuration file `name` is to be
// opened: the working directory, ~/.qorv/ or /usr/local/etc/qorv/.
std::string FindConfigFile(const char* name);
