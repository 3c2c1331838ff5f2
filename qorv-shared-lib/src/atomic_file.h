// Replacing a file so that it is either the old one or the new one, never a part of either.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

// Writes `data` to a new temporary file in the directory of `path`, syncs it, renames it
// over `path` and syncs the directory. A symbolic link at `path` is followed: its target
// is replaced and the link stays. A new file gets `mode`; an existing one keeps its own
// permissions, never widened beyond `mode` (an owner-only file stays owner-only). Throws std::runtime_error naming the path and the
// reason (e.g. "/x/y.pem: Permission denied"); the old file is then unchanged and no
// temporary file is left behind.
void ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode = 0600);
