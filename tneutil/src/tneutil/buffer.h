// A byte buffer whose operations check their bounds, and an array of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/dynarray.h>

#include "tneutil/object.h"

namespace tneutil {

typedef uint8_t u8;

class CBuffer : public CTNEObject {
public:
    CBuffer() = default;
    CBuffer(u8* data, size_t length);  // adopts `data` (a new[] block)
    explicit CBuffer(size_t size);
    CBuffer(const CBuffer& other);
    explicit CBuffer(const std::string& bytes);
    ~CBuffer() override;
    CBuffer& operator=(const CBuffer& other);

    u8* GetData() const { return m_data; }
    size_t GetLength() const { return m_length; }

    void Assign(const u8* data, size_t length);
    void Attach(u8* data, size_t length);  // takes ownership of a new[] block
    void Clear();
    void Zero();
    bool operator==(const CBuffer& other) const;
    u8& At(unsigned int index);
    void Write(size_t offset, const u8* data, size_t length);
    void Append(const u8* data, size_t length);
    void Append(const CBuffer& other, size_t length, size_t offset);
    void Append(const CBuffer& other);

private:
    void Replace(u8* data, size_t length);

    u8* m_data = nullptr;
    size_t m_length = 0;
};

WX_DECLARE_OBJARRAY(CBuffer, CBufferArray);

}  // namespace tneutil
