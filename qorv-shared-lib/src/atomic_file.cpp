#include "atomic_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What every temporary file of a replacement is called, followed by '.' and six letters or
// digits: short, so that it fits beside a file of the longest name, and the program's own.
const char kTemporaryBase[] = ".qorv-manager-write";
constexpr size_t kSuffixLength = 6;
const char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A temporary file last written this long ago is no replacement's that is still running.
constexpr time_t kStaleAfterSeconds = 60;

[[noreturn]] void Fail(const std::string& path, int err) {
    throw std::system_error(err, std::generic_category(), path);
}

// The file a write to `path` lands in: the final target when `path` is a symbolic link
// (a dangling link names the file it will create), else `path` itself.
std::string ResolveTarget(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0)
            Fail(path, errno);
        target.resize(static_cast<size_t>(n));
        if (target.front() != '/') {
            const size_t slash = current.rfind('/');
            target = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) +
                     target;
        }
        current = target;
    }
    Fail(path, ELOOP);
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The directory where replacements of `path` write, opened as a place only (a directory that
// may be written but not read is one); -1 with errno set when it cannot be. `name` gets the
// name of the file replaced in it.
int OpenDirectoryOf(const std::string& path, std::string& name) {
    const std::string target = ResolveTarget(path);
    name = target.substr(target.rfind('/') + 1);  // npos + 1 is 0
    return ::open(DirectoryOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The directory `place` opened for reading; -1 when it cannot be.
int OpenForReading(int place) {
    return ::openat(place, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Calls `take` with fresh temporary names until it takes one, or fails for another reason
// than the name being in use: returns the name taken, or "" with errno set.
template <typename Take>
std::string TakeTemporaryName(Take take) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = std::string(kTemporaryBase) + '.';
        for (size_t i = 0; i < kSuffixLength; ++i)
            name += kSuffixLetters[::arc4random_uniform(sizeof kSuffixLetters - 1)];
        if (take(name))
            return name;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool IsTemporaryName(const std::string& name) {
    const size_t base = sizeof kTemporaryBase - 1;
    if (name.size() != base + 1 + kSuffixLength || name.compare(0, base, kTemporaryBase) != 0 ||
        name[base] != '.')
        return false;
    for (size_t i = base + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Removes `name` in `directory` when it is a regular file of this user that no replacement
// holds locked and that was last written long enough ago.
bool RemoveIfStale(int directory, const char* name) {
    const int fd = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st, now;
    bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                 ::time(nullptr) - st.st_mtime >= kStaleAfterSeconds &&
                 ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                 ::fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                 now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    stale = stale && ::unlinkat(directory, name, 0) == 0;
    ::close(fd);
    return stale;
}

int RemoveStaleIn(int directory) {
    const int readable = OpenForReading(directory);
    DIR* entries = readable < 0 ? nullptr : ::fdopendir(readable);
    if (entries == nullptr) {
        if (readable >= 0)
            ::close(readable);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(entries)) {
        if (IsTemporaryName(entry->d_name) && RemoveIfStale(directory, entry->d_name))
            ++removed;
    }
    ::closedir(entries);
    return removed;
}

}  // namespace

FileReplacement::FileReplacement(const std::string& path, mode_t mode) : path(path) {
    try {
        if (path.empty())
            Fail(path, ENOENT);
        directory = OpenDirectoryOf(path, name);
        if (directory < 0)
            Fail(path, errno);
        RemoveStaleIn(directory);
        struct stat old;
        const bool exists = ::fstatat(directory, name.c_str(), &old, 0) == 0;
        if (!exists && errno != ENOENT)
            Fail(path, errno);
        file = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (file < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            temporary = TakeTemporaryName([this, mode](const std::string& candidate) {
                file = ::openat(directory, candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                return file >= 0;
            });
        }
        if (file < 0)
            Fail(path, errno);
        // Held until the rename: no other instance takes it for one a killed writer left.
        ::flock(file, LOCK_EX);
        if (exists && ::fchmod(file, old.st_mode & mode & 07777) != 0)
            Fail(path, errno);
    } catch (...) {
        Discard();
        throw;
    }
}

FileReplacement::~FileReplacement() {
    Discard();
}

void FileReplacement::Discard() {
    if (!temporary.empty())
        ::unlinkat(directory, temporary.c_str(), 0);
    temporary.clear();
    if (file >= 0)
        ::close(file);
    file = -1;
    if (directory >= 0)
        ::close(directory);
    directory = -1;
}

void FileReplacement::Commit() {
    if (::fsync(file) != 0)
        Fail(path, errno);
    if (temporary.empty()) {
        // A rename cannot replace a file with an unnamed one: it is linked in first, through
        // its /proc entry (a link by descriptor alone needs a capability).
        const std::string self = "/proc/self/fd/" + std::to_string(file);
        temporary = TakeTemporaryName([this, &self](const std::string& candidate) {
            return ::linkat(AT_FDCWD, self.c_str(), directory, candidate.c_str(),
                            AT_SYMLINK_FOLLOW) == 0;
        });
        if (temporary.empty())
            Fail(path, errno);
    }
    if (::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0)
        Fail(path, errno);
    temporary.clear();
    // The rename itself reaches the disk only with its directory.
    const int readable = OpenForReading(directory);
    if (readable >= 0) {
        ::fsync(readable);
        ::close(readable);
    }
    Discard();
}

void ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode) {
    FileReplacement file(path, mode);
    if (!WriteAll(file.fd(), data))
        Fail(path, errno);
    file.Commit();
}

int RemoveStaleTemporaries(const std::string& path) {
    std::string name;
    int directory = -1;
    try {
        directory = path.empty() ? -1 : OpenDirectoryOf(path, name);
    } catch (const std::exception&) {
        return 0;
    }
    if (directory < 0)
        return 0;
    const int removed = RemoveStaleIn(directory);
    ::close(directory);
    return removed;
}

int CreateNewFile(const FileNames& names, mode_t mode, std::string& path) {
    for (unsigned n = 0;; ++n) {
        path = names(n);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            Fail(path, errno);
    }
}

std::string WriteNewFile(const FileNames& names, std::string_view data, mode_t mode) {
    std::string path;
    const int fd = CreateNewFile(names, mode, path);
    int err = 0;
    if (!WriteAll(fd, data) || ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        ::unlink(path.c_str());
        Fail(path, err);
    }
    return path;
}
