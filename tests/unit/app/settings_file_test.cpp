#include <gtest/gtest.h>

#include "settingsfile.h"

namespace {

TEST(JsonNesting, OnlyArraysAndObjectsOutsideStringsCount) {
    const struct {
        std::string text;
        size_t depth;
    } cases[] = {
        {"", 0},
        {"\"text\"", 0},
        {"[]", 1},
        {"{\"a\":[1,{\"b\":null}],\"c\":{}}", 3},
        {"[\"[[{{\"]", 1},                     // brackets in a string
        {"[\"\\\"[[\",\"\\\\\",[]]", 2},       // escaped quotes and backslashes
        {"]]}[", 1},                           // stray closing brackets
        {"[[][[]]][[[]]]", 3},                 // the deepest, not the last
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonNestingDepth(c.text), c.depth) << c.text;
}

TEST(JsonNesting, TheLimitIsInclusive) {
    const auto nested = [](size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    EXPECT_FALSE(NestsTooDeeply(nested(kMaxJsonNesting)));
    EXPECT_TRUE(NestsTooDeeply(nested(kMaxJsonNesting + 1)));
}

}  // namespace
