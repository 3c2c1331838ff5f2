// How the program writes its files: a file replaced so that it is either the old one or the
// new one, never a part of either; a new file made under a free name, never over another.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

// A file written to take the place of another whole. It is written in the directory of the
// file it replaces, unnamed where the file system allows it, so that nothing of it outlives
// a program killed while it writes; it is named only for its rename over the old file, and
// by a short name of the program's own, ".qorv-manager-write." and six letters or digits,
// so that every name the file system allows can be replaced. Where the file system has no
// unnamed files, it is written under that name, locked while it is written. Whatever a
// killed program left under such a name goes with the next replacement in that directory
// (see RemoveStaleTemporaries). Failures throw std::system_error whose text names the path
// and the reason (e.g. "/x/y.pem: Permission denied"); the old file is then unchanged and
// nothing is left behind.
class FileReplacement {
public:
    // Removes the stale temporary files of the directory and opens the new file for writing
    // through fd(). A symbolic link at `path` is followed: its target is replaced and the link
    // stays. A new file gets `mode` less the umask; an existing one keeps its own permissions,
    // never widened beyond `mode` (an owner-only file stays owner-only).
    FileReplacement(const std::string& path, mode_t mode);
    ~FileReplacement();  // drops the new file unless it was committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    int fd() const { return file; }
    // Syncs the new file, renames it over the old one and syncs the directory.
    void Commit();

private:
    void Discard();

    std::string path;       // as the caller named it, for the messages
    std::string name;       // of the file replaced, in `directory`
    std::string temporary;  // the new file's name while it has one
    int directory = -1;
    int file = -1;
};

// Writes `data` to a FileReplacement of `path` (see there) and commits it.
void ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode = 0600);

// Removes the temporary files that replacements killed midway left in the directory where
// replacements of `path` write (that of its target when a link). Only regular files of this
// user named as FileReplacement names them go, and only those that no replacement holds
// (one holds its temporary file locked) and that were last written a minute ago or longer.
// Never throws; returns how many were removed.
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
