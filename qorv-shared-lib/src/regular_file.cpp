/*
 * Reads files in a fixed order of checks: Open looks at the path, opens without blocking, checks
 * the descriptor again and keeps a stat snapshot together with the size. ReadExactly reads exactly
 * that many bytes, tries for one byte more, then asks Unchanged to compare a fresh fstat with the
 * snapshot. ReadWholeFile chains Open, the empty check, the caller's allocation and ReadExactly.
 * Every step reports through FileStatus, which carries the problem and errno and turns them into
 * log text or a sentence.
 */
#include "regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileStatus Problem(FileProblem problem, int errorNumber = 0) {
    return FileStatus{problem, errorNumber};
}

// Nanoseconds are compared as well, so a second write within the same second still counts as a
// change.
bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// ENOTDIR covers a path that goes through a file, such as "a.txt/x", which is just as absent as
// ENOENT.
bool FileStatus::missing() const {
    return problem == FileProblem::Unreadable && (errorNumber == ENOENT || errorNumber == ENOTDIR);
}

std::string FileStatus::reason() const {
    switch (problem) {
    case FileProblem::None: return "";
    case FileProblem::Unreadable: return std::strerror(errorNumber);
    case FileProblem::NotRegular: return "not a regular file";
    case FileProblem::TooLarge: return "too large";
    case FileProblem::Empty: return "empty";
    case FileProblem::Changed: return "changed while it was read";
    }
    return "";
}

std::string FileStatus::sentence(const std::string& file, const char* unreadable) const {
    switch (problem) {
    case FileProblem::None: return "";
    case FileProblem::Unreadable:
        // A given `unreadable` replaces the whole sentence, so the system's text is dropped.
        return unreadable != nullptr ? unreadable : file + " cannot be read: " + reason() + ".";
    case FileProblem::Changed: return file + " " + reason() + ".";
    // Covers NotRegular, TooLarge and Empty, for example "cfg.bin is too large.".
    default: return file + " is " + reason() + ".";
    }
}

RegularFile::~RegularFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

FileStatus RegularFile::Open(const std::string& path, uint64_t maxSize) {
    struct stat st;
    // Some devices act on being opened: what the path shows to be no regular file is not.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Problem(FileProblem::NotRegular);
    // O_NONBLOCK keeps a FIFO with no writer from blocking the open; the flag is cleared again
    // once the descriptor is known to be a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Problem(FileProblem::Unreadable, errno);
    FileStatus status;
    // The descriptor is checked again because the path may point at something else between the
    // stat and the open.
    if (::fstat(fd, &st) != 0)
        status = Problem(FileProblem::Unreadable, errno);
    else if (!S_ISREG(st.st_mode))
        status = Problem(FileProblem::NotRegular);
    else if (static_cast<uint64_t>(st.st_size) > maxSize)
        status = Problem(FileProblem::TooLarge);
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        status = Problem(FileProblem::Unreadable, errno);
    // On any failure the new descriptor is closed and a file opened earlier by this object stays
    // as it was.
    if (!status.ok()) {
        ::close(fd);
        return status;
    }
    // A descriptor from an earlier Open is replaced only after the new one has passed every check.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    // This size is the length ReadWholeFile reads, and the snapshot is the reference Unchanged
    // compares with.
    m_size = static_cast<uint64_t>(st.st_size);
    m_opened = st;
    return status;
}

// Only EINTR is retried; any other error returns -1 with errno left for the caller.
ssize_t RegularFile::ReadSome(void* buffer, size_t length) {
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, length);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

FileStatus RegularFile::ReadExactly(void* buffer, size_t length) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ReadSome(bytes + got, length - got);
        if (n < 0)
            return Problem(FileProblem::Unreadable, errno);
        if (n == 0)
            return Problem(FileProblem::Changed);  // it ends early: it shrank
        got += static_cast<size_t>(n);
    }
    // A probe for one byte more: a file of 10 bytes at Open that now holds 12 delivers a byte
    // here, which gives Changed.
    unsigned char more;
    const ssize_t n = ReadSome(&more, 1);
    if (n < 0)
        return Problem(FileProblem::Unreadable, errno);
    // Even when the length matches, Unchanged catches a rewrite of the same size through the
    // times.
    return n == 0 ? Unchanged() : Problem(FileProblem::Changed);  // it grew
}

FileStatus RegularFile::Unchanged() const {
    if (m_fd < 0)
        return FileStatus{};
    struct stat now;
    if (::fstat(m_fd, &now) != 0)
        return Problem(FileProblem::Unreadable, errno);
    // Every field must match the snapshot: device, inode, size, and modification and change time
    // to the nanosecond.
    const bool same = now.st_dev == m_opened.st_dev && now.st_ino == m_opened.st_ino &&
                      now.st_size == m_opened.st_size && SameTime(now.st_mtim, m_opened.st_mtim) &&
                      SameTime(now.st_ctim, m_opened.st_ctim);
    return same ? FileStatus{} : Problem(FileProblem::Changed);
}

FileStatus ReadWholeFile(const std::string& path, uint64_t maxSize, const FileBuffer& buffer) {
    RegularFile file;
    const FileStatus opened = file.Open(path, maxSize);
    if (!opened.ok())
        return opened;
    // Refused before `buffer` is called, so the callback is never asked for 0 bytes.
    if (file.size() == 0)
        return Problem(FileProblem::Empty);
    const size_t size = static_cast<size_t>(file.size());
    void* memory;
    // Only these two allocation failures become ENOMEM; any other exception from the callback
    // propagates.
    try {
        memory = buffer(size);
    } catch (const std::bad_alloc&) {
        return Problem(FileProblem::Unreadable, ENOMEM);
    } catch (const std::length_error&) {
        return Problem(FileProblem::Unreadable, ENOMEM);
    }
    return file.ReadExactly(memory, size);
}

FileStatus ReadWholeFile(const std::string& path, uint64_t maxSize, std::string& content) {
    // The lambda sizes the string to the file and hands out its storage, so the bytes land
    // directly in `content`.
    const FileStatus status = ReadWholeFile(path, maxSize, [&content](size_t size) {
        content.assign(size, '\0');
        return content.data();
    });
    // A failed read can leave part of the file in the string, so it is emptied.
    if (!status.ok())
        content.clear();
    return status;
}
