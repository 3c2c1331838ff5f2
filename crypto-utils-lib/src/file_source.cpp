/*
 * Lets OpenSSL read a RegularFile through a custom source/sink BIO with a 64 KiB buffer filter on
 * top. Read checks for cancellation, counts bytes against the size the file had when opened, and
 * records the first failure in m_failure, where it stays. ReadWhole and the Control reset rely on
 * m_read and m_atEnd, which Read keeps.
 */
#include "file_source.h"

#include <cerrno>
#include <unistd.h>

#include <utility>

#include <openssl/bio.h>

namespace {

// Large reads: the streams pass through in few system calls.
constexpr int kBufferSize = 64 * 1024;

}  // namespace

FileSource::~FileSource() {
    BIO_free_all(m_bio);
}

FileStatus FileSource::Open(const std::string& path, uint64_t maxSize, CancelCheck cancelled) {
    const FileStatus status = m_file.Open(path, maxSize);
    if (!status.ok())
        return status;
    // Both BIOs must exist, and the buffer must take its size, before anything is linked. A
    // failure is reported as Unreadable with ENOMEM.
    BIO* source = BIO_new(Method());
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (source == nullptr || buffer == nullptr ||
        BIO_set_read_buffer_size(buffer, kBufferSize) != 1) {
        BIO_free(source);
        BIO_free(buffer);
        return FileStatus{FileProblem::Unreadable, ENOMEM};
    }
    // The object is attached before init is set, so Read and Control can find it through
    // BIO_get_data.
    BIO_set_data(source, this);
    BIO_set_init(source, 1);
    // The buffer sits on top. BIO_free_all in the destructor frees the whole chain through m_bio.
    m_bio = BIO_push(buffer, source);
    m_cancel = std::move(cancelled);
    return status;
}

FileStatus FileSource::ReadWhole() const {
    if (!m_failure.ok())
        return m_failure;
    // A stream that was never read to its end counts as Changed, even when nothing failed.
    if (!m_atEnd)
        return FileStatus{FileProblem::Changed, 0};
    return m_file.Unchanged();
}

int ReadFull(BIO* in, unsigned char* buffer, int size) {
    int total = 0;
    while (total < size) {
        const int n = BIO_read(in, buffer + total, size - total);
        if (n <= 0)
            return BIO_eof(in) || n == 0 ? total : -1;
        total += n;
    }
    return total;
}

int FileSource::Read(BIO* bio, char* buffer, int length) {
    auto* self = static_cast<FileSource*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (!self->m_failure.ok() || self->m_cancelled)
        return -1;
    if (self->m_cancel && self->m_cancel()) {
        self->m_cancelled = true;
        return -1;
    }
    const ssize_t n = self->m_file.ReadSome(buffer, static_cast<size_t>(length));
    if (n < 0) {
        self->m_failure = FileStatus{FileProblem::Unreadable, errno};
        return -1;
    }
    self->m_read += static_cast<uint64_t>(n);
    // Ending early means it shrank; going on past its size, that it grew.
    if (self->m_read > self->size() || (n == 0 && self->m_read < self->size())) {
        self->m_failure = FileStatus{FileProblem::Changed, 0};
        return -1;
    }
    if (n == 0) {
        // Written to in place meanwhile: what was read is not the file.
        self->m_failure = self->m_file.Unchanged();
        if (!self->m_failure.ok())
            return -1;
        self->m_atEnd = true;
    }
    return static_cast<int>(n);
}

long FileSource::Control(BIO* bio, int command, long, void*) {
    auto* self = static_cast<FileSource*>(BIO_get_data(bio));
    switch (command) {
    // A rewind only succeeds when lseek lands at offset 0. It then clears the counters that the
    // size checks in Read depend on.
    case BIO_CTRL_RESET:  // 0 like a file BIO: rewound
        if (::lseek(self->m_file.fd(), 0, SEEK_SET) != 0)
            return -1;
        self->m_read = 0;
        self->m_atEnd = false;
        return 0;
    case BIO_CTRL_EOF: return self->m_atEnd ? 1 : 0;
    case BIO_CTRL_FLUSH: return 1;
    // Any other command answers 0.
    default: return 0;
    }
}

const BIO_METHOD* FileSource::Method() {
    // Built once, on first use, and shared by every FileSource. Read and Control are the only
    // callbacks it installs.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "regular file");
        BIO_meth_set_read(m, Read);
        BIO_meth_set_ctrl(m, Control);
        return m;
    }();
    return method;
}
