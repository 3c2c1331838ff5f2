// How the program writes its files: a file replaced so that it is either the old one or the
// new one, never a part of either; a new file made under a free name, never over another.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Writes `data` to a new temporary file in the directory of `path`, syncs it, renames it
// over `path` and syncs the directory. A symbolic link at `path` is followed: its target
// is replaced and the link stays. A new file gets `mode`; an existing one keeps its own
// permissions, never widened beyond `mode` (an owner-only file stays owner-only). Throws
// std::runtime_error naming the path and the reason (e.g. "/x/y.pem: Permission denied");
// the old file is then unchanged and no temporary file is left behind.
void ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode = 0600);

// Removes the temporary files that replacements of `path` killed midway left beside the file
// it names (its target when a link): "<name>.XXXXXX", the six X letters or digits. Only
// regular files of this user go, and only those that no replacement holds (one holds its
// temporary file locked while it writes it) and that were last written a minute ago or
// longer. For the program's own files, whose names no user file takes. Never throws;
// returns how many were removed.
int RemoveStaleTemporaries(const std::string& path);

// The names a new file may take, tried in order: name(0), name(1), ...
using FileNames = std::function<std::string(unsigned n)>;

// Creates the first of `names` that nothing holds yet (no file, directory or symbolic link,
// dangling or not) exclusively, for writing, with `mode` (less the umask), and sets `path`
// to it: another program's file is never opened, however close in time the two are.
// Returns the open descriptor. Throws std::runtime_error naming the path and the reason
// when a free name cannot be created.
int CreateNewFile(const FileNames& names, mode_t mode, std::string& path);

// Creates a new file as CreateNewFile does, writes `data` to it and syncs it; returns its
// path. On a failure nothing is left behind and std::runtime_error says why.
std::string WriteNewFile(const FileNames& names, std::string_view data, mode_t mode = 0600);
