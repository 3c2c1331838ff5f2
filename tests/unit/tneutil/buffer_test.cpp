/*
 * Exercises CBuffer's bounds and aliasing checks and its value semantics. Each BoundsCase runs one
 * operation on a target holding "abcd", with a second buffer holding "0123". When the case gives
 * an error text, the operation must throw tneutil::Exception with exactly that text, and the
 * target's bytes must be unchanged afterwards, which shows the checks run before any write. The
 * remaining tests cover sources that point into the buffer's own block, equality between empty
 * buffers, and copies that keep their bytes after the original changes or goes away.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tneutil/buffer.h"
#include "tneutil/exception.h"

namespace {

using tneutil::CBuffer;
using tneutil::u8;

std::string Bytes(const CBuffer& b)
{
    // A buffer whose GetData() is null reads as an empty string, so a std::string is never built
    // from a null pointer.
    return b.GetData() ? std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength())
                       : std::string();
}

struct BoundsCase {
    const char* name;
    // Takes both buffers, so a case can use the other buffer as a source or the target as its own
    // source.
    std::function<void(CBuffer& target, CBuffer& other)> operation;
    const char* error;   // nullptr: succeeds
    const char* result;  // the target's bytes afterwards
};

// gtest prints parameters in failure messages and cannot print a std::function, so only the name
// is printed.
void PrintTo(const BoundsCase& c, std::ostream* out)
{
    *out << c.name;
}

const u8 kXY[] = {'x', 'y'};

class BufferBounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(BufferBounds, ChecksBeforeChanging)
{
    CBuffer target(std::string("abcd"));
    CBuffer other(std::string("0123"));
    const BoundsCase& c = GetParam();
    if (c.error) {
        try {
            c.operation(target, other);
            // FAIL() returns from the test, so the byte check below is skipped when no exception
            // came.
            FAIL() << "no exception";
        } catch (const tneutil::Exception& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    } else {
        c.operation(target, other);
    }
    // Checked on both paths: after an error, still reading "abcd" proves nothing was written.
    EXPECT_EQ(Bytes(target), c.result);
}

// Write(2, kXY, 2) fills indices 2 and 3 and ends exactly at the end, giving "abxy"; Write(3, kXY,
// 2) would need index 4. The SIZE_MAX cases check that an offset plus length that wraps around to
// a small value is still refused. WriteNothing shows that a null source is a no-op even with an
// offset far out of range. AppendPartOfItself throws even with length 0.
INSTANTIATE_TEST_SUITE_P(
    Table, BufferBounds,
    testing::Values(
        BoundsCase{"AtLast", [](CBuffer& t, CBuffer&) { t.At(3) = 'D'; }, nullptr, "abcD"},
        BoundsCase{"AtEnd", [](CBuffer& t, CBuffer&) { t.At(4); }, "buffer index out of range", "abcd"},
        BoundsCase{"WriteToEnd", [](CBuffer& t, CBuffer&) { t.Write(2, kXY, 2); }, nullptr, "abxy"},
        BoundsCase{"WritePastEnd", [](CBuffer& t, CBuffer&) { t.Write(3, kXY, 2); },
                   "invalid buffer space", "abcd"},
        BoundsCase{"WriteOffsetWraps", [](CBuffer& t, CBuffer&) { t.Write(SIZE_MAX, kXY, 2); },
                   "invalid buffer space", "abcd"},
        BoundsCase{"WriteLengthWraps", [](CBuffer& t, CBuffer&) { t.Write(2, kXY, SIZE_MAX - 1); },
                   "invalid buffer space", "abcd"},
        BoundsCase{"WriteOwnBlock", [](CBuffer& t, CBuffer&) { t.Write(0, t.GetData(), 2); },
                   "buffer cannot be appended to itself", "abcd"},
        BoundsCase{"WriteNothing", [](CBuffer& t, CBuffer&) { t.Write(99, nullptr, 5); }, nullptr, "abcd"},
        BoundsCase{"AppendPartToEnd", [](CBuffer& t, CBuffer& o) { t.Append(o, 2, 2); }, nullptr,
                   "abcd23"},
        BoundsCase{"AppendPartPastEnd", [](CBuffer& t, CBuffer& o) { t.Append(o, 2, 3); },
                   "invalid buffer length specified", "abcd"},
        BoundsCase{"AppendPartOffsetWraps", [](CBuffer& t, CBuffer& o) { t.Append(o, 2, SIZE_MAX); },
                   "invalid buffer length specified", "abcd"},
        BoundsCase{"AppendPartOfItself", [](CBuffer& t, CBuffer&) { t.Append(t, 1, 0); },
                   "buffer cannot be appended to itself", "abcd"},
        BoundsCase{"AppendItself", [](CBuffer& t, CBuffer&) { t.Append(t); },
                   "buffer cannot be appended to itself", "abcd"},
        BoundsCase{"AppendOther", [](CBuffer& t, CBuffer& o) { t.Append(o); }, nullptr, "abcd0123"}),
    [](const testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.name); });

TEST(Buffer, EmptySelfAppendDoesNothing)
{
    CBuffer empty;
    // Must not throw, unlike AppendItself on a non-empty buffer; an uncaught exception would fail
    // the test.
    empty.Append(empty);
    EXPECT_EQ(empty.GetLength(), 0u);
}

TEST(Buffer, SourcesInsideTheOwnBlockAreCopiedSafely)
{
    CBuffer b(std::string("abcdef"));
    // Each source below points into the buffer's own block, and the results match copying the
    // bytes as they were before the call.
    b.Assign(b.GetData() + 2, 3);  // from the middle of its own block
    EXPECT_EQ(Bytes(b), "cde");

    CBuffer w(std::string("abcdef"));
    // Positions 1 to 4 take "cdef", giving "acdeff" with no smeared bytes.
    w.Write(1, w.GetData() + 2, 4);  // overlapping source
    EXPECT_EQ(Bytes(w), "acdeff");

    CBuffer a(std::string("abc"));
    // The two bytes "bc" are appended to "abc", giving "abcbc", even though the source lies inside
    // the block the append grows.
    a.Append(a.GetData() + 1, 2);
    EXPECT_EQ(Bytes(a), "abcbc");
}

TEST(Buffer, AssignOfItsOwnBlockChangesNothing)
{
    CBuffer b(std::string("abcd"));
    // Unlike the assign from the middle above, which shrinks the buffer to "cde", assigning the
    // block's own start leaves all four bytes and the length unchanged.
    b.Assign(b.GetData(), 2);
    EXPECT_EQ(Bytes(b), "abcd");
}

TEST(Buffer, Equality)
{
    CBuffer noData1, noData2, zeroWithBlock(new u8[1], 0);
    EXPECT_TRUE(noData1 == noData2);
    EXPECT_EQ(zeroWithBlock.GetLength(), 0u);
    // Both buffers have length 0, yet they compare unequal, so equality looks at more than length
    // and bytes.
    EXPECT_FALSE(noData1 == zeroWithBlock);
    EXPECT_TRUE(CBuffer(std::string("ab")) == CBuffer(std::string("ab")));
    EXPECT_FALSE(CBuffer(std::string("ab")) == CBuffer(std::string("ac")));
    EXPECT_FALSE(CBuffer(std::string("ab")) == CBuffer(std::string("abc")));
}

TEST(Buffer, CopiesAndArraysOwnTheirBytes)
{
    tneutil::CBufferArray array;
    {
        CBuffer b(std::string("xyz"));
        array.Add(b);
        CBuffer copy;
        copy = b;
        // The copy and the array element must still read "xyz" after b is zeroed and destroyed, so
        // each holds its own bytes.
        b.Zero();
        EXPECT_EQ(Bytes(copy), "xyz");
    }
    EXPECT_EQ(Bytes(array[0]), "xyz");
}

}  // namespace
