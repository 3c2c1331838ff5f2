// Files that OpenSSL reads as a stream (the file to sign, a signature, a signed file): a BIO
// over the descriptor of a RegularFile, so that a FIFO or a device is refused before
// anything waits on it, and a file that is not what it was when opened fails the work.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <openssl/bio.h>

#include "regular_file.h"

// Asked before each piece of a file is read: true stops the work (a worker's cancel button).
using CancelCheck = std::function<bool()>;

class FileSource {
public:
    FileSource() = default;
    ~FileSource();  // frees the BIO and closes the file
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Opens `path` as RegularFile::Open does (at most `maxSize` bytes) and makes the BIO.
    // Reads fail once `cancelled` (optional) answers true.
    FileStatus Open(const std::string& path, uint64_t maxSize = UINT64_MAX,
                    CancelCheck cancelled = nullptr);

    // Buffered, with gets (for PEM and S/MIME), reset (a rewind) and eof. A read fails, and
    // stays failed, when the file ends before the size it had when opened, goes on past it,
    // is found at its end to have been written to meanwhile (RegularFile::Unchanged), cannot
    // be read or the work is cancelled. OpenSSL does not always pass a failed read on, nor
    // read to the end: ask failure(), ReadWhole() or Unchanged(), and cancelled() after the
    // work.
    BIO* bio() const { return m_bio; }
    uint64_t size() const { return m_file.size(); }

    // The first read that failed because the file changed or could not be read; None when
    // none did.
    const FileStatus& failure() const { return m_failure; }
    // Ok when, besides, the last read found the end exactly where the file ended when
    // opened and the file is still as it was then; Changed when it was not read to its end.
    FileStatus ReadWhole() const;
    // Ok when the file (read to its end or not) is still what it was when opened.
    FileStatus Unchanged() const { return m_file.Unchanged(); }
    bool cancelled() const { return m_cancelled; }

private:
    static int Read(BIO* bio, char* buffer, int length);
    static long Control(BIO* bio, int command, long number, void* pointer);
    static const BIO_METHOD* Method();

    RegularFile m_file;
    BIO* m_bio = nullptr;  // a buffer filter on top of the BIO of this file
    CancelCheck m_cancel;
    uint64_t m_read = 0;   // bytes read since the last rewind
    bool m_atEnd = false;  // the last read found the end where it belongs
    FileStatus m_failure;  // the first failed read
    bool m_cancelled = false;
};

// Reads from `in` until `size` bytes are there or the stream ends: the bytes read (fewer only
// at the end), -1 on a read error.
int ReadFull(BIO* in, unsigned char* buffer, int size);
