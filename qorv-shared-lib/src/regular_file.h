// How the program reads the files it is given: only regular files, opened so that a FIFO or
// a device never makes the open wait, sized before anything is read, and read exactly as
// they were when opened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// Why a file was not read.
enum class FileProblem {
    None,
    Unreadable,  // it cannot be opened or read; `errorNumber` says why
    NotRegular,  // a directory, FIFO, device or socket
    TooLarge,    // above the caller's size cap; nothing was read
    Empty,       // it holds no byte (ReadWholeFile; a caller may take it as empty content)
    Changed,     // it shrank, grew or was written to while it was read
};

struct FileStatus {
    FileProblem problem = FileProblem::None;
    int errorNumber = 0;  // errno, for Unreadable

    bool ok() const { return problem == FileProblem::None; }
    // Nothing is there to read (no such file, or a path through something not a directory).
    bool missing() const;
    // Why, in a few words for a log line: "not a regular file", "too large", "empty",
    // "changed while it was read", or the system's text for `errorNumber`.
    std::string reason() const;
    // The same as a sentence about `file`: "<file> is too large.", "<file> changed while it
    // was read." and so on; for Unreadable `unreadable` when given, else "<file> cannot be
    // read: <system's text>.".
    std::string sentence(const std::string& file, const char* unreadable = nullptr) const;
};

// A regular file open for reading; the descriptor is closed with the object.
class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens `path` read-only without waiting (O_NONBLOCK, so a FIFO with no writer or a
    // device does not block), makes sure it is a regular file of at most `maxSize` bytes,
    // then clears O_NONBLOCK. Anything else is refused before it is opened where the path
    // shows it, and checked again on the opened descriptor.
    FileStatus Open(const std::string& path, uint64_t maxSize = UINT64_MAX);
    // Reads exactly `length` bytes (the size seen at Open) into `buffer` and checks that the
    // file ends there and is unchanged: fewer or more bytes give Changed.
    FileStatus ReadExactly(void* buffer, size_t length);
    // Changed when the file is no longer what it was when opened: its size, modification or
    // change time (a write in place of the same size) or inode differ. Ok when none is open.
    FileStatus Unchanged() const;
    // One read() of up to `length` bytes, retried when interrupted: the bytes read, 0 at the
    // end, -1 with errno set.
    ssize_t ReadSome(void* buffer, size_t length);

    int fd() const { return m_fd; }
    uint64_t size() const { return m_size; }  // as it was when opened

private:
    int m_fd = -1;
    uint64_t m_size = 0;
    struct stat m_opened {};  // as it was when opened
};

// Memory for a file of `size` bytes (never 0), provided by the caller of ReadWholeFile.
using FileBuffer = std::function<void*(size_t size)>;

// Reads the regular file at `path` whole into the memory that `buffer` provides. A file above
// `maxSize` bytes is refused (TooLarge) before any memory is asked for; an empty one gives
// Empty without asking. Memory that cannot be had (std::bad_alloc, std::length_error) gives
// Unreadable with ENOMEM: nothing a file holds makes a read throw.
FileStatus ReadWholeFile(const std::string& path, uint64_t maxSize, const FileBuffer& buffer);
// The same into `content`, which is emptied on every refusal.
FileStatus ReadWholeFile(const std::string& path, uint64_t maxSize, std::string& content);
