#include "atomic_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What mkostemp replaces with six letters or digits.
const char kTemporarySuffix[] = ".XXXXXX";
// A temporary file last written this long ago is no save's that is still running.
constexpr time_t kStaleAfterSeconds = 60;

[[noreturn]] void Fail(const std::string& path, int err) {
    throw std::runtime_error(path + ": " + std::strerror(err));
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

// `name` is `base` followed by a temporary suffix as mkostemp fills it in.
bool IsTemporaryName(const std::string& name, const std::string& base) {
    const size_t suffix = sizeof kTemporarySuffix - 1;
    if (name.size() != base.size() + suffix || name.compare(0, base.size(), base) != 0 ||
        name[base.size()] != '.')
        return false;
    for (size_t i = base.size() + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Removes `file` when it is a regular file of this user that no save holds locked and that
// was last written long enough ago.
bool RemoveIfStale(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st, now;
    bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                 ::time(nullptr) - st.st_mtime >= kStaleAfterSeconds &&
                 ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(file.c_str(), &now) == 0 &&
                 now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    stale = stale && ::unlink(file.c_str()) == 0;
    ::close(fd);
    return stale;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& path) {
    std::string target;
    try {
        target = ResolveTarget(path);
    } catch (const std::exception&) {
        return 0;
    }
    const std::string dir = DirectoryOf(target);
    const std::string base = target.substr(target.rfind('/') + 1);  // npos + 1 is 0
    DIR* entries = base.empty() ? nullptr : ::opendir(dir.c_str());
    if (entries == nullptr)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(entries)) {
        if (IsTemporaryName(entry->d_name, base) && RemoveIfStale(dir + "/" + entry->d_name))
            ++removed;
    }
    ::closedir(entries);
    return removed;
}

void ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode) {
    if (path.empty())
        Fail(path, ENOENT);
    const std::string target = ResolveTarget(path);
    struct stat old;
    if (::stat(target.c_str(), &old) == 0)
        mode &= old.st_mode & 07777;

    std::string temp = target + kTemporarySuffix;
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        Fail(path, errno);
    // Held while it is written: no other instance takes it for one a killed save left.
    ::flock(fd, LOCK_EX);
    int err = 0;
    if (::fchmod(fd, mode) != 0 || !WriteAll(fd, data) || ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        Fail(path, err);
    }
    // The rename itself reaches the disk only with its directory.
    const int dir = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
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
