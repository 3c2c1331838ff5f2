/*
 * CBuffer owns one new[] block and its length, and keeps the rule that a null block has length
 * zero. Every change of ownership passes through Replace, which frees the old block first. Assign
 * and the copy paths copy their source into a fresh block, while Attach and the adopting
 * constructor take a caller's block as it is. Append never grows in place: it allocates the joined
 * size, copies old and new bytes, then swaps the block in.
 */
#include "tneutil/buffer.h"

#include <cstring>

#include <wx/arrimpl.cpp>

#include "tneutil/exception.h"

namespace tneutil {

WX_DEFINE_OBJARRAY(CBufferArray);

namespace {

// Empty input yields no block, so an empty copy is always null with length zero.
u8* CopyOf(const u8* data, size_t length) {
    if (length == 0)
        return nullptr;
    u8* copy = new u8[length];
    std::memcpy(copy, data, length);
    return copy;
}

// True when [offset, offset + length) lies within `size`, without wrapping.
bool InRange(size_t offset, size_t length, size_t size) {
    // Compares against size - offset so the sum never wraps: offset 8, length 4, size 10 gives 4
    // <= 2, false.
    return offset <= size && length <= size - offset;
}

}  // namespace

// A null block forces the length to zero, whatever length was passed.
CBuffer::CBuffer(u8* data, size_t length) : m_data(data), m_length(data ? length : 0) {}

CBuffer::CBuffer(size_t size) : m_data(size ? new u8[size] : nullptr), m_length(size) {}

// m_data starts null from its member initializer, so Replace inside Assign frees nothing here.
CBuffer::CBuffer(const CBuffer& other) : CTNEObject() {
    Assign(other.m_data, other.m_length);
}

CBuffer::CBuffer(const std::string& bytes) {
    Assign(reinterpret_cast<const u8*>(bytes.data()), bytes.size());
}

CBuffer::~CBuffer() {
    delete[] m_data;
}

CBuffer& CBuffer::operator=(const CBuffer& other) {
    // Assigning a buffer that shares this block, including itself, leaves it untouched.
    if (other.m_data != m_data)
        Assign(other.m_data, other.m_length);
    return *this;
}

void CBuffer::Replace(u8* data, size_t length) {
    delete[] m_data;
    m_data = data;
    m_length = data ? length : 0;
}

void CBuffer::Assign(const u8* data, size_t length) {
    // Without this early return, Replace would free the block that CopyOf is about to read.
    if (data && data == m_data)
        return;
    // Copy before the old block goes: the source may lie inside it.
    Replace(data ? CopyOf(data, length) : nullptr, length);
}

void CBuffer::Attach(u8* data, size_t length) {
    Replace(data, length);
}

void CBuffer::Clear() {
    Replace(nullptr, 0);
}

void CBuffer::Zero() {
    if (m_data)
        std::memset(m_data, 0, m_length);
}

// Two buffers of equal length with a null block are both empty, so they compare equal without
// memcmp.
bool CBuffer::operator==(const CBuffer& other) const {
    if (m_length != other.m_length)
        return false;
    if (!m_data || !other.m_data)
        return m_data == other.m_data;
    return std::memcmp(m_data, other.m_data, m_length) == 0;
}

u8& CBuffer::At(unsigned int index) {
    if (index >= m_length)
        throw Exception("buffer index out of range", -1);
    return m_data[index];
}

void CBuffer::Write(size_t offset, const u8* data, size_t length) {
    if (!data || length == 0)
        return;
    // Only a source that starts exactly at this block is rejected; other overlaps reach memmove.
    if (data == m_data)
        throw Exception("buffer cannot be appended to itself", -1);
    if (!InRange(offset, length, m_length))
        throw Exception("invalid buffer space", -1);
    std::memmove(m_data + offset, data, length);  // the source may overlap the block
}

void CBuffer::Append(const u8* data, size_t length) {
    if (!data || length == 0)
        return;
    // Guards m_length + length from wrapping before new[] sees it.
    if (length > SIZE_MAX - m_length)
        throw std::bad_alloc();
    u8* grown = new u8[m_length + length];
    if (m_length)
        std::memcpy(grown, m_data, m_length);
    std::memcpy(grown + m_length, data, length);  // before the old block goes
    Replace(grown, m_length + length);
}

void CBuffer::Append(const CBuffer& other, size_t length, size_t offset) {
    if (length == 0)
        return;
    // Both the same object and another buffer sharing this block count as appending to itself.
    if (&other == this || (other.m_data && other.m_data == m_data))
        throw Exception("buffer cannot be appended to itself", -1);
    if (!InRange(offset, length, other.m_length))
        throw Exception("invalid buffer length specified", -1);
    Append(other.m_data + offset, length);
}

void CBuffer::Append(const CBuffer& other) {
    // An empty source is skipped here, before the self check can throw for two null blocks.
    if (!other.m_data || other.m_length == 0)
        return;
    if (other.m_data == m_data)
        throw Exception("buffer cannot be appended to itself", -1);
    Append(other.m_data, other.m_length);
}

}  // namespace tneutil
