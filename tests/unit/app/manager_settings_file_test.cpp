/*
 * Checks how ManagerConfig loads its JSON settings file, saves it back and decides when an update
 * check is due. SetUp swaps seams::now for the fixed kNow and only then builds the config, so a
 * fresh config's lastCheck is predictable. It also points config.path at a file in a fresh
 * directory. Each test calls LoadConfig and then SaveConfig, then checks the bytes on disk, what
 * else sits in the directory, the messages caught by LogCapture, and the fields dirty, error and
 * keepFile. TearDown puts back the real clock and removes the directory.
 */
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "file_size_limit.h"
#include "file_text.h"
#include "log_capture.h"
#include "managersettingsfile.h"
#include "seams.h"
#include "settingsfile.h"
#include "test_directory.h"
#include "unreadable_files.h"

namespace fs = std::filesystem;

namespace {

// Every config built while the fixture runs takes this moment as its lastCheck, which is why the
// saved defaults hold this exact timestamp text.
const wxDateTime kNow(5, wxDateTime::Mar, 2024, 14, 3, 7);

class ManagerConfigTest : public testing::Test {
protected:
    void SetUp() override {
        seams::now = [] { return kNow; };
        dir = qorvtest::FreshTestDirectory("qorv-config");
        file = dir / "qorv_manager.json";
        // The config is assigned again here because the member was first built before seams::now
        // was replaced; without this its lastCheck would come from the real clock.
        config = ManagerConfig();  // made on the fixed clock
        config.path = file.string();
    }
    void TearDown() override {
        // Puts back the real clock so later tests in the same binary do not see the fixed time.
        seams::now = [] { return wxDateTime::Now(); };
        fs::remove_all(dir);
    }

    // Counts every entry in the directory, kept copies and temporaries included, so an expected 1
    // means only the settings file is there.
    size_t Entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
    }

    fs::path dir, file;
    ManagerConfig config;
};

// The exact bytes a fresh config saves: members sorted by name, no whitespace, an empty library
// written as null, and lastCheck from the fixed clock.
const char* const kDefaults =
    "{\"lastCheck\":\"2024-03-05T14:03:07\",\"pkcs11_lib\":null,\"updatechk\":true}";

// `levels` arrays, one inside the other, as the member "deep" of an object.
std::string Nested(size_t levels) {
    // For example, Nested(3) gives {"deep":[[[]]]}, which is four levels once the outer object is
    // counted; so Nested(kMaxJsonNesting) is one level over the limit.
    return "{\"deep\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

struct LoadCase {
    const char* name;
    const char* content;  // nullptr: no file
    std::string pkcs11_lib;
    wxDateTime lastCheck;
    bool updatechk;
    const char* message;  // the one message expected, or nullptr
};

const wxDateTime kStored(5, wxDateTime::Mar, 2024, 14, 3, 7);
const wxDateTime kEarlier(1, wxDateTime::Jan, 2023, 8, 0, 0);

// A missing file or a literal null loads the defaults with no message. Text that does not parse,
// or that is not an object, logs a parse failure and keeps the defaults. Members of the wrong
// type, such as updatechk as 0 or as a string, are ignored silently. A date followed by trailing
// text still sets lastCheck but logs a date failure. Text after a complete object is accepted.
const LoadCase kLoadCases[] = {
    {"missing", nullptr, "", kNow, true, nullptr},
    {"empty", "", "", kNow, true, "Failed to parse config"},
    {"invalid", "{\"pkcs11_lib\":", "", kNow, true, "Failed to parse config"},
    {"null", "null", "", kNow, true, nullptr},
    {"array", "[1,2]", "", kNow, true, "Failed to parse config"},
    {"number", "42", "", kNow, true, "Failed to parse config"},
    {"all_members",
     "{\"lastCheck\":\"2023-01-01T08:00:00\",\"pkcs11_lib\":\"/opt/lib\xc3\xa9/q.so\","
     "\"updatechk\":false}",
     "/opt/lib\xc3\xa9/q.so", kEarlier, false, nullptr},
    {"wrong_types", "{\"lastCheck\":12,\"pkcs11_lib\":5,\"updatechk\":\"false\"}", "", kNow,
     true, nullptr},
    {"updatechk_zero", "{\"updatechk\":0}", "", kNow, true, nullptr},
    {"updatechk_true", "{\"updatechk\":true}", "", kNow, true, nullptr},
    {"date_with_trailing_text", "{\"lastCheck\":\"2023-01-01T08:00:00Z\"}", "", kEarlier, true,
     "Failed to parse date"},
    {"date_unparsable", "{\"lastCheck\":\"yesterday\"}", "", kNow, true, "Failed to parse date"},
    {"text_after_object", "{\"updatechk\":false} and more", "", kNow, false, nullptr},
};

TEST_F(ManagerConfigTest, LoadsTheFileTable) {
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.name);
        // Removes the previous row's file so that the "missing" row really has no file.
        fs::remove(file);
        if (c.content)
            qorvtest::WriteFile(file, c.content);
        ManagerConfig loaded;
        loaded.path = file.string();
        // dirty is set before loading so that the check below proves LoadConfig clears it on every
        // outcome in the table.
        loaded.dirty = true;
        LogCapture log;
        loaded.LoadConfig();
        EXPECT_EQ(loaded.pkcs11_lib, c.pkcs11_lib);
        EXPECT_TRUE(loaded.lastCheck == c.lastCheck)
            << loaded.lastCheck.FormatISOCombined().utf8_string();
        EXPECT_EQ(loaded.updatechk, c.updatechk);
        EXPECT_FALSE(loaded.dirty);
        if (c.message)
            EXPECT_TRUE(log.Contains(wxLOG_Message, c.message));
        else
            EXPECT_TRUE(log.records.empty()) << log.records.front().second;
    }
}

// With no file, a load followed by a save writes exactly the defaults and leaves no temporary file
// behind.
TEST_F(ManagerConfigTest, FirstSaveWritesTheThreeMembers) {
    config.LoadConfig();
    config.SaveConfig();
    EXPECT_EQ(qorvtest::ReadFile(file),
              "{\"lastCheck\":\"2024-03-05T14:03:07\",\"pkcs11_lib\":null,\"updatechk\":true}");
    EXPECT_EQ(Entries(), 1u);
}

// Members the config does not know keep their values and nesting through a round trip. The saved
// object comes out sorted by name, and updatechk keeps the false read from the file.
TEST_F(ManagerConfigTest, UnknownMembersSurviveLoadAndSave) {
    qorvtest::WriteFile(file, "{\"zeta\":[1,{\"a\":null}],\"alpha\":\"\xc3\xa9t\xc3\xa9\",\"updatechk\":false}");
    config.LoadConfig();
    config.pkcs11_lib = "/usr/lib/libqorv.so";
    config.dirty = true;
    EXPECT_TRUE(config.SaveConfig());
    EXPECT_FALSE(config.dirty);
    EXPECT_EQ(qorvtest::ReadFile(file),
              "{\"alpha\":\"\xc3\xa9t\xc3\xa9\",\"lastCheck\":\"2024-03-05T14:03:07\","
              "\"pkcs11_lib\":\"/usr/lib/libqorv.so\",\"updatechk\":false,"
              "\"zeta\":[1,{\"a\":null}]}");
}

TEST_F(ManagerConfigTest, ADocumentThatIsNotAnObjectIsReplaced) {
    qorvtest::WriteFile(file, "[1,2,3]");
    LogCapture log;
    config.LoadConfig();
    config.SaveConfig();
    EXPECT_EQ(qorvtest::ReadFile(file),
              "{\"lastCheck\":\"2024-03-05T14:03:07\",\"pkcs11_lib\":null,\"updatechk\":true}");
}

// Two ways a save can fail: a 16-byte file size limit makes the write run out of room, and a
// library path that is not valid UTF-8 cannot be written as JSON. In both cases the old file must
// stay byte for byte, dirty stays set, error is filled in and the failure is logged.
TEST_F(ManagerConfigTest, AFailedSaveKeepsTheOldFileAndStaysDirty) {
    const std::string old = "{\"pkcs11_lib\":\"/old.so\",\"updatechk\":false}";
    struct Case {
        const char* name;
        bool diskFull;
        const char* library;
    };
    const Case cases[] = {
        {"disk_full", true, "/new.so"},
        {"path_not_utf8", false, "/bad\xff.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qorvtest::WriteFile(file, old);
        config.LoadConfig();
        config.pkcs11_lib = c.library;
        config.dirty = true;
        LogCapture log;
        {
            // The limit exists only inside this block, so the file is read back below without it.
            std::unique_ptr<FileSizeLimit> full;
            if (c.diskFull)
                full = std::make_unique<FileSizeLimit>(16);
            EXPECT_FALSE(config.SaveConfig());
        }
        EXPECT_EQ(qorvtest::ReadFile(file), old);
        EXPECT_TRUE(config.dirty);
        EXPECT_NE(config.error, "");
        EXPECT_TRUE(log.Contains(wxLOG_Message, "Failed to save config"));
        EXPECT_EQ(Entries(), 1u) << "no temporary file is left behind";
    }
}

// A check is due only while updatechk is set and lastCheck is either more than seven days before
// now or any time after now. Exactly seven days is not yet due; one second more is.
TEST_F(ManagerConfigTest, UpdateCheckIsDueAfterMoreThanSevenDaysOrWhenInTheFuture) {
    wxDateTime weekAgo = kNow;
    // Subtracts one week; wxDateSpan takes years, months, weeks and days in that order.
    weekAgo.Add(wxDateSpan(0, 0, -1, 0));
    struct Case {
        const char* name;
        wxDateTime lastCheck;
        bool updatechk;
        bool due;
    };
    const Case cases[] = {
        {"exactly_seven_days", weekAgo, true, false},
        {"one_second_more", weekAgo - wxTimeSpan::Second(), true, true},
        {"yesterday", kNow - wxDateSpan::Day(), true, false},
        {"long_ago_but_off", kEarlier, false, false},
        {"long_ago", kEarlier, true, true},
        {"a_second_ahead", kNow + wxTimeSpan::Second(), true, true},
        {"a_year_ahead", kNow + wxDateSpan::Year(), true, true},
        {"ahead_but_off", kNow + wxDateSpan::Year(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.lastCheck = c.lastCheck;
        config.updatechk = c.updatechk;
        EXPECT_EQ(config.IsUpdateCheckDue(), c.due);
    }
}

// A second config that reads the saved file gets updatechk false, so even a lastCheck long past is
// not due.
TEST_F(ManagerConfigTest, TurningTheCheckOffSurvivesARestart) {
    config.LoadConfig();
    config.lastCheck = kEarlier;
    config.updatechk = false;
    config.SaveConfig();
    ManagerConfig next;
    next.path = file.string();
    next.LoadConfig();
    EXPECT_FALSE(next.updatechk);
    EXPECT_FALSE(next.IsUpdateCheckDue());
}

// For each of these contents the load fails. The file is first copied to ".unreadable" beside it,
// none of its members are used, and the next save replaces it with the defaults.
TEST_F(ManagerConfigTest, AFileThatDoesNotLoadIsKeptAsideAndNoneOfItIsUsed) {
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"trailing_comma",
         "{\"pkcs11_lib\":\"/opt/q.so\",\"zz\":1,\"updatechk\":false,}"},
        {"not_an_object", "[\"/opt/q.so\"]"},
        {"empty", ""},
        {"nested_100000_levels", Nested(100000)},
        {"one_level_too_deep", Nested(kMaxJsonNesting)},  // with the object
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Recreating the directory keeps the plain ".unreadable" name free, so no numbered suffix
        // is used.
        fs::remove_all(dir);
        fs::create_directories(dir);
        qorvtest::WriteFile(file, c.content);
        ManagerConfig loaded;
        loaded.path = file.string();
        LogCapture log;
        loaded.LoadConfig();
        const std::string kept = file.string() + ".unreadable";
        EXPECT_EQ(qorvtest::ReadFile(kept), c.content);
        EXPECT_EQ(qorvtest::ReadFile(file), c.content) << "nothing is written before the copy";
        EXPECT_TRUE(log.Contains(wxLOG_Message, "Failed to parse config"));
        EXPECT_TRUE(log.Contains(wxLOG_Warning,
                                 "The settings file could not be read; it was kept as \"" +
                                     kept + "\"."));
        EXPECT_EQ(loaded.pkcs11_lib, "");
        EXPECT_TRUE(loaded.updatechk);
        loaded.SaveConfig();
        EXPECT_EQ(qorvtest::ReadFile(file), kDefaults);
        EXPECT_FALSE(loaded.dirty);
    }
}

// Nested(kMaxJsonNesting - 1) together with its outer object is exactly at the limit. It loads
// with no message, and its nested member survives the save. The search leaves out the outer braces
// because the save adds other members around it.
TEST_F(ManagerConfigTest, DocumentsUpToTheNestingLimitLoadAndSurvive) {
    const std::string deepest = Nested(kMaxJsonNesting - 1);
    qorvtest::WriteFile(file, deepest);
    LogCapture log;
    config.LoadConfig();
    config.SaveConfig();
    EXPECT_TRUE(log.records.empty()) << log.records.front().second;
    EXPECT_NE(qorvtest::ReadFile(file).find(deepest.substr(1, deepest.size() - 2)), std::string::npos);
}

// The kept copy takes the first free name. Because ".unreadable" and ".unreadable-1" are already
// taken, it lands at ".unreadable-2".
TEST_F(ManagerConfigTest, AnEarlierKeptCopyIsNeverOverwritten) {
    qorvtest::WriteFile(file.string() + ".unreadable", "first");
    qorvtest::WriteFile(file.string() + ".unreadable-1", "second");
    qorvtest::WriteFile(file, "{,");
    LogCapture log;
    config.LoadConfig();
    EXPECT_EQ(qorvtest::ReadFile(file.string() + ".unreadable"), "first");
    EXPECT_EQ(qorvtest::ReadFile(file.string() + ".unreadable-1"), "second");
    EXPECT_EQ(qorvtest::ReadFile(file.string() + ".unreadable-2"), "{,");
}

// The limit of the defaults' size plus 10 bytes lets the short rewrite fit but not the copy of
// this longer file. Because the copy fails, the original must never be replaced. The partial copy
// is removed, keepFile stays set and the save logs a failure.
TEST_F(ManagerConfigTest, AFileThatCannotBeKeptAsideIsNeverReplaced) {
    // The disk takes the short rewrite but not the copy of the long file.
    const std::string content =
        "{\"pkcs11_lib\":\"/opt/vendor/lib/pkcs11/libqorv-with-a-long-name.so\","
        "\"updatechk\":false,\"note\":\"a member long enough to make the file larger than "
        "the rewritten defaults\",}";
    // The guard makes sure the content is well over the limit, so the copy cannot fit.
    ASSERT_GT(content.size(), 2 * std::string(kDefaults).size());
    qorvtest::WriteFile(file, content);
    LogCapture log;
    {
        FileSizeLimit full(std::string(kDefaults).size() + 10);
        config.LoadConfig();
        config.SaveConfig();
    }
    EXPECT_EQ(qorvtest::ReadFile(file), content);
    EXPECT_EQ(Entries(), 1u) << "no part of a copy is left behind";
    EXPECT_TRUE(config.keepFile);
    EXPECT_TRUE(log.Contains(wxLOG_Message, "Failed to save config"));
}

// Nothing waits on a FIFO or reads a huge file: what cannot be read whole is left alone.
TEST_F(ManagerConfigTest, AFileThatCannotBeReadIsNeverReplaced) {
    // For each kind of file that cannot be read whole, the load warns with that kind's reason and
    // uses the defaults. The save then refuses to write, so the file's shape and the directory
    // stay as they were.
    for (const qorvtest::UnreadableFile& c : qorvtest::UnreadableFiles()) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        c.make(file);
        const auto before = qorvtest::Shape(file);
        ManagerConfig loaded;
        loaded.path = file.string();
        LogCapture log;
        loaded.LoadConfig();
        EXPECT_TRUE(log.Contains(wxLOG_Warning, std::string("The settings file could not be read (") +
                                                    c.reason + "); it is left as it is."));
        EXPECT_TRUE(loaded.updatechk);
        loaded.SaveConfig();
        EXPECT_TRUE(log.Contains(wxLOG_Message, "Failed to save config"));
        EXPECT_EQ(qorvtest::Shape(file), before);
        EXPECT_EQ(Entries(), 1u);
    }
}

// What a save killed before its rename left beside the file goes at the next load or save;
// a temporary file that a save may still be writing stays.
TEST_F(ManagerConfigTest, TemporariesOfKilledSavesAreRemoved) {
    // Writes a cut-off JSON file under a save's temporary name and moves its access and change
    // times back by `age` seconds.
    const auto leftBehind = [this](const std::string& suffix, time_t age) {
        const fs::path temp = file.parent_path() / (".qorv-manager-write" + suffix);
        qorvtest::WriteFile(temp, "{\"lastCheck\":");
        const struct timespec when[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
        utimensat(AT_FDCWD, temp.c_str(), when, 0);
        return temp;
    };
    qorvtest::WriteFile(file, kDefaults);
    const fs::path killedBeforeLoad = leftBehind(".a1B2c3", 3600);
    // A temporary with age 0 may belong to a save still running, so both the load and the save
    // leave it.
    const fs::path beingWritten = leftBehind(".Zz9Yy8", 0);
    config.LoadConfig();
    EXPECT_FALSE(fs::exists(killedBeforeLoad));
    EXPECT_TRUE(fs::exists(beingWritten));

    // A temporary ten minutes old that appears after the load is removed by the save itself.
    const fs::path killedBeforeSave = leftBehind(".Q1w2E3", 600);
    EXPECT_TRUE(config.SaveConfig()) << config.error;
    EXPECT_FALSE(fs::exists(killedBeforeSave));
    EXPECT_TRUE(fs::exists(beingWritten));
    // Only the settings file and the fresh temporary remain.
    EXPECT_EQ(Entries(), 2u);
}

// The save writes through the link into its target, and the link itself stays a link.
TEST_F(ManagerConfigTest, ASettingsFileThatIsALinkStaysALink) {
    fs::create_directories(dir / "dotfiles");
    qorvtest::WriteFile(dir / "dotfiles" / "qorv.json", "{\"updatechk\":false}");
    fs::create_symlink("dotfiles/qorv.json", file);
    config.LoadConfig();
    config.pkcs11_lib = "/opt/q.so";
    config.SaveConfig();
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(qorvtest::ReadFile(dir / "dotfiles" / "qorv.json"),
              "{\"lastCheck\":\"2024-03-05T14:03:07\",\"pkcs11_lib\":\"/opt/q.so\","
              "\"updatechk\":false}");
}

}  // namespace
