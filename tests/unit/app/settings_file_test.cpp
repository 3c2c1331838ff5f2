// What the reader that both settings files use finds in each kind of file, and the nesting
// limit it applies.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "file_text.h"
#include "settingsfile.h"
#include "test_directory.h"
#include "unreadable_files.h"

namespace fs = std::filesystem;

namespace {

// The depth is the deepest point reached by [ and { outside strings; it is not the depth at the
// end. Escaped quotes do not end a string, and stray closing brackets never take the count below
// zero, so "]]}[" gives 1.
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

// A document of exactly kMaxJsonNesting levels passes, and one more level is too deep.
TEST(JsonNesting, TheLimitIsInclusive) {
    const auto nested = [](size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    EXPECT_FALSE(NestsTooDeeply(nested(kMaxJsonNesting)));
    EXPECT_TRUE(NestsTooDeeply(nested(kMaxJsonNesting + 1)));
}

class SettingsFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir = qorvtest::FreshTestDirectory("qorv-settings-file");
        file = dir / "settings.json";
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir, file;
};

// One reason text for each thing that is wrong, whichever file is read.
TEST_F(SettingsFileTest, EachKindOfContentIsReadAsOneStateWithItsReason) {
    using State = SettingsFileRead::State;
    // The object plus kMaxJsonNesting arrays makes kMaxJsonNesting + 1 levels, one over the limit.
    const std::string deep = "{\"a\":" + std::string(kMaxJsonNesting, '[') +
                             std::string(kMaxJsonNesting, ']') + "}";
    // Blank and invalid text are separate states that share the parser's error prefix. A literal
    // null loads with a null document, and text after an object loads only the object.
    const struct {
        const char* name;
        std::optional<std::string> content;  // none: no file
        State state;
        const char* reason;  // the start of it
        nlohmann::json document;
    } cases[] = {
        {"missing", std::nullopt, State::Missing, "", nullptr},
        {"empty", "", State::Blank, "[json.exception.parse_error.101] ", nullptr},
        {"blanks", " \r\n\t", State::Blank, "[json.exception.parse_error.101] ", nullptr},
        {"not JSON", "{\"a\":1,}", State::Invalid, "[json.exception.parse_error.101] ", nullptr},
        {"an array", "[{\"a\":1}]", State::Invalid, "it does not hold a JSON object", nullptr},
        {"nested too deeply", deep, State::Invalid, "it is nested too deeply", nullptr},
        {"null", "null", State::Loaded, "", nullptr},
        {"an object, then text", "{\"a\":[1]} and more", State::Loaded, "", {{"a", {1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        if (c.content)
            qorvtest::WriteFile(file, *c.content);
        const SettingsFileRead read = ReadSettingsFile(file.string());
        EXPECT_EQ(read.state, c.state);
        // rfind with position 0 checks that the reason starts with the expected text. An empty
        // expected start matches anything, so the next line checks that empty reasons come exactly
        // where expected.
        EXPECT_EQ(read.reason.rfind(c.reason, 0), 0u) << read.reason;
        EXPECT_EQ(read.reason.empty(), *c.reason == '\0') << read.reason;
        // The raw text is kept even when it does not parse; for a missing file it is empty.
        EXPECT_EQ(read.text, c.content.value_or(""));
        EXPECT_EQ(read.document, c.document);
    }
}

// Each kind of file that cannot be read whole gives the NotRead state with that kind's own reason,
// and no text is read.
TEST_F(SettingsFileTest, WhatCannotBeReadWholeIsNotRead) {
    for (const qorvtest::UnreadableFile& c : qorvtest::UnreadableFiles()) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        c.make(file);
        const SettingsFileRead read = ReadSettingsFile(file.string());
        EXPECT_EQ(read.state, SettingsFileRead::NotRead);
        EXPECT_EQ(read.reason, c.reason);
        EXPECT_EQ(read.text, "");
    }
}

}  // namespace
