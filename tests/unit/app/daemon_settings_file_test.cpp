// The daemon settings file "qorvconfig.json": what a load takes from each kind of content,
// and the file after a save that sets a daemon and after one that clears it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "daemonsettingsfile.h"
#include "file_text.h"
#include "seams.h"
#include "test_directory.h"
#include "unreadable_files.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each line is kept as its level number, a space and the text, so tests can match the kError
// prefix or search for a phrase inside it. The using declaration keeps the base's other log
// overloads visible, since this override would otherwise hide them.
class RecordingLog : public varkel::ILogTarget {
public:
    using varkel::ILogTarget::log;
    void log(int level, const std::string& text) override {
        lines.push_back(std::to_string(level) + " " + text);
    }
    std::vector<std::string> lines;
};

// Each test runs in its own fresh home reached through seams::homeDir. SetUp saves the seam first,
// so TearDown can restore it for later tests before deleting the home.
class LibConfigTest : public testing::Test {
protected:
    void SetUp() override {
        saved = seams::homeDir;
        MakeHome();
    }
    // A fresh home with an empty ".qorv", reached through the seam.
    void MakeHome() {
        // MakeHome can also run in the middle of a test, as FailuresToWriteAreReported does after
        // each case, and it replaces home, file and the seam.
        home = qorvtest::FreshTestDirectory("qorv-daemon-settings");
        fs::create_directories(home / ".qorv");
        file = home / ".qorv" / "qorvconfig.json";
        // The lambda captures this and reads home at each call, so a test that reassigns home
        // moves the seam along with it; the returned path ends in a slash.
        seams::homeDir = [this] { return home.string() + "/"; };
    }
    void TearDown() override {
        seams::homeDir = saved;
        fs::remove_all(home);
    }

    fs::path home, file;
    // This is the seam as it was before SetUp replaced it.
    decltype(seams::homeDir) saved;
    RecordingLog log;
};

const char* const kDaemon = "d\xc3\xa6mon.example";               // non-ASCII
const char* const kCaFile = "/etc/zertifik\xc3\xa4te/qorv-ca.pem";  // non-ASCII

struct FileCase {
    const char* name;
    std::optional<std::string> content;  // none: no file
    // What a load gives.
    std::string address;
    int port;
    std::string cacertbundle;
    // Each entry must appear inside the logged line at the same position, and the number of lines
    // must match exactly.
    std::vector<std::string> log;
    // The document after a save that sets kDaemon:8443 with kCaFile, and after one that
    // clears the daemon; null: the save is refused, or writes nothing, and the file stays
    // as it was (or absent).
    json afterSet;
    json afterClear;
    bool clearWrites = true;  // false: clearing succeeds without writing
};

// This is the transport a set writes where none could be kept, with its keys in sorted order, as
// nlohmann::json's default object stores them.
const json kSet = {{"address", kDaemon}, {"cacertbundle", kCaFile}, {"port", 8443}};
const std::string kError = std::to_string(varkel::ILogTarget::Error) + " ";
// Logged lines begin with the Error level's number and a space, in the form RecordingLog gives
// them.
const std::string kParseFailed = kError + "Failed to parse lib config";

// An empty file logs a parse failure yet can still be saved over, while invalid JSON, an array or
// nesting too deep is refused both ways; text after a complete document loads silently. A
// fractional port is cut to 8443, a port beyond int gives -1, and a transport without its CA file
// logs a failure but keeps its address and port.
std::vector<FileCase> FileCases() {
    // A null expectation means the save was refused or wrote nothing. A set replaces address, port
    // and CA file and keeps unknown members such as retries. A clear empties a readable transport
    // to an empty object, but leaves a transport of the wrong type exactly as written.
    const json refused;
    return {
        {"missing", std::nullopt, "", -1, "", {}, {{"transport", kSet}}, refused, false},
        {"empty", "", "", -1, "", {kParseFailed}, {{"transport", kSet}},
         {{"transport", nullptr}}},
        {"invalid", "{\"transport\": {\"address\": \"h\",", "", -1, "", {"parse"}, refused,
         refused, false},
        {"array", "[{\"transport\": null}]", "", -1, "", {"parse"}, refused, refused, false},
        {"nested too deeply", std::string(300, '[') + std::string(300, ']'), "", -1,
         "", {"parse"}, refused, refused, false},
        {"null transport, other members", R"({"transport": null, "logLevel": 3})", "", -1, "",
         {}, {{"logLevel", 3}, {"transport", kSet}}, {{"logLevel", 3}, {"transport", nullptr}}},
        {"configured, unknown members",
         R"({"transport": {"address": "qorvd.lan", "port": 9443, "cacertbundle": "/ca.pem",
             "retries": 2}, "logLevel": 3})",
         "qorvd.lan", 9443, "/ca.pem", {},
         {{"logLevel", 3},
          {"transport",
           {{"address", kDaemon}, {"cacertbundle", kCaFile}, {"port", 8443}, {"retries", 2}}}},
         {{"logLevel", 3}, {"transport", json::object()}}},
        {"non-ASCII", R"({"transport": {"address": "d\u00e6mon.example", "port": 1,
             "cacertbundle": "/etc/zertifik\u00e4te/qorv-ca.pem"}})",
         kDaemon, 1, kCaFile, {}, {{"transport", kSet}}, {{"transport", json::object()}}},
        {"fractional port", R"({"transport": {"address": "h", "port": 8443.9,
             "cacertbundle": "/ca.pem"}})",
         "h", 8443, "/ca.pem", {}, {{"transport", kSet}}, {{"transport", json::object()}}},
        {"port beyond int", R"({"transport": {"address": "h", "port": 1e20,
             "cacertbundle": "/ca.pem"}})",
         "h", -1, "/ca.pem", {}, {{"transport", kSet}}, {{"transport", json::object()}}},
        {"missing CA file", R"({"transport": {"address": "h", "port": 7}})", "h", 7, "",
         {kParseFailed}, {{"transport", kSet}}, {{"transport", json::object()}}},
        // What the program cannot read is kept unless the user sets a daemon of their own.
        {"address of the wrong type", R"({"transport": {"address": 5, "port": 7}})", "", -1, "",
         {}, {{"transport", kSet}}, {{"transport", {{"address", 5}, {"port", 7}}}}},
        {"port of the wrong type", R"({"transport": {"address": "h", "port": "7"}})", "", -1,
         "", {}, {{"transport", kSet}}, {{"transport", {{"address", "h"}, {"port", "7"}}}}},
        {"boolean port", R"({"transport": {"address": "h", "port": true}})", "", -1, "", {},
         {{"transport", kSet}}, {{"transport", {{"address", "h"}, {"port", true}}}}},
        {"transport not an object", R"({"transport": "usb"})", "", -1, "", {},
         {{"transport", kSet}}, {{"transport", "usb"}}},
        {"text after the document", "{\"transport\": null} trailing words", "", -1, "", {},
         {{"transport", kSet}}, {{"transport", nullptr}}},
    };
}

// Each case runs in two parts: first a load checked for address, port, CA file and log, then a
// save after a set and another after a clear, each starting from the original content.
TEST_F(LibConfigTest, EachKindOfFileLoadsAndSaves) {
    for (const FileCase& c : FileCases()) {
        SCOPED_TRACE(c.name);
        // The file is removed first, so that a case without content never sees a file left behind
        // by the case before it.
        fs::remove(file);
        if (c.content)
            qorvtest::WriteFile(file, *c.content);
        const std::string before = c.content.value_or("");

        LibConfig loaded(&log);
        // The log is cleared after construction and before LoadConfig, so only the lines the load
        // writes are compared.
        log.lines.clear();
        loaded.LoadConfig();
        EXPECT_EQ(loaded.address, c.address);
        EXPECT_EQ(loaded.port, c.port);
        EXPECT_EQ(loaded.cacertbundle, c.cacertbundle);
        ASSERT_EQ(log.lines.size(), c.log.size());
        for (size_t i = 0; i < c.log.size(); ++i)
            EXPECT_NE(log.lines[i].find(c.log[i]), std::string::npos) << log.lines[i];

        for (const bool set : {true, false}) {
            // The file is restored before each pass, because the set pass may have replaced it.
            if (c.content)
                qorvtest::WriteFile(file, *c.content);
            else
                fs::remove(file);
            LibConfig config(&log);
            config.LoadConfig();
            if (set) {
                config.address = kDaemon;
                config.port = 8443;
                config.cacertbundle = kCaFile;
            } else {
                // Clearing empties only the address; the port and CA file keep what the load gave.
                config.address.clear();
            }
            const json& expected = set ? c.afterSet : c.afterClear;
            const bool saved = config.SaveConfig();
            // On the refused path, a set must fail and a clear must succeed without writing.
            // Either way the file keeps its old bytes or stays absent, and the error is filled
            // only on the failed set.
            if (expected.is_null() && (set || !c.clearWrites)) {
                EXPECT_EQ(saved, !set) << "set " << set;
                EXPECT_EQ(fs::exists(file), c.content.has_value()) << "set " << set;
                EXPECT_EQ(qorvtest::ReadFile(file), before) << "set " << set;
                EXPECT_EQ(config.error.empty(), !set) << config.error;
                continue;
            }
            EXPECT_TRUE(saved) << config.error;
            // The file is compared as parsed JSON, so its layout is checked only by the
            // indented-output test below.
            EXPECT_EQ(json::parse(qorvtest::ReadFile(file)), expected) << "set " << set;
        }
    }
}

TEST_F(LibConfigTest, RefusalSaysWhyTheFileWasKept) {
    const struct {
        const char* content;
        std::vector<std::string> said;
    } cases[] = {
        {"{\"transport\": {oops}}", {file.string() + " could not be read ("}},
        // The parser quotes the byte it stopped at: one that is not UTF-8 is replaced, and
        // the reason is kept.
        {"{\"transport\": \"\xff\"}",
         {" could not be read ([json.exception.parse_error.101] ", "\xef\xbf\xbd"}},
    };
    // Each refusal names the file, gives the parser's reason in parentheses, and says that the
    // file was left unchanged.
    for (const auto& c : cases) {
        qorvtest::WriteFile(file, c.content);
        LibConfig config(&log);
        config.LoadConfig();
        config.address = "h";
        // Setting an address over content that failed to parse must fail the save.
        EXPECT_FALSE(config.SaveConfig());
        for (const std::string& text : c.said)
            EXPECT_NE(config.error.find(text), std::string::npos) << config.error;
        EXPECT_NE(config.error.find("It was left unchanged so that none of its settings are lost"),
                  std::string::npos);
    }
}

// Nothing waits on a FIFO or reads a huge file, and a daemon set over what could not be read
// is refused.
TEST_F(LibConfigTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    for (const qorvtest::UnreadableFile& c : qorvtest::UnreadableFiles()) {
        SCOPED_TRACE(c.name);
        // remove_all clears whatever the previous case made at this path, even a directory with
        // contents.
        fs::remove_all(file);
        c.make(file);
        // The shape is compared before and after, so the refused save must leave the path exactly
        // as it was.
        const auto before = qorvtest::Shape(file);
        LibConfig config(&log);
        log.lines.clear();
        config.LoadConfig();
        // The load logs exactly one line: the parse failure, a colon and the case's reason.
        EXPECT_EQ(log.lines, std::vector<std::string>{std::string(kParseFailed) + ": " + c.reason});
        config.address = "h";
        config.port = 1;
        EXPECT_FALSE(config.SaveConfig());
        EXPECT_NE(config.error.find(std::string(" could not be read (") + c.reason + ")"),
                  std::string::npos)
            << config.error;
        EXPECT_EQ(qorvtest::Shape(file), before);
    }
}

// The bytes are checked exactly: a four-space indent, sorted keys, non-ASCII written as raw UTF-8
// rather than escaped, and a newline at the end.
TEST_F(LibConfigTest, WrittenIndentedWithSortedKeysAndAFinalNewline) {
    LibConfig config(&log);
    config.LoadConfig();
    config.address = kDaemon;
    config.port = 8443;
    config.cacertbundle = kCaFile;
    ASSERT_TRUE(config.SaveConfig());
    EXPECT_EQ(qorvtest::ReadFile(file), std::string("{\n"
                                      "    \"transport\": {\n"
                                      "        \"address\": \"") +
                              kDaemon + "\",\n        \"cacertbundle\": \"" + kCaFile +
                              "\",\n"
                              "        \"port\": 8443\n"
                              "    }\n"
                              "}\n");
}

// Only a daemon to store makes the directory and the file.
TEST_F(LibConfigTest, TheDirectoryIsMadeWhenMissingUnderAnyHome) {
    // This new home has a non-ASCII name and no .qorv in it; the seam follows it, because it reads
    // home at each call.
    home = home / "J\xc3\xbcrgen M\xc3\xbcller";
    fs::create_directories(home);
    LibConfig config(&log);
    config.LoadConfig();
    // A save with nothing set succeeds and does not make .qorv.
    ASSERT_TRUE(config.SaveConfig()) << config.error;
    EXPECT_FALSE(fs::exists(home / ".qorv")) << "nothing set, nothing made";
    config.address = "h";
    config.port = 1;
    ASSERT_TRUE(config.SaveConfig()) << config.error;
    // A fresh LibConfig reading the address back shows the file was written under the new home.
    LibConfig again(&log);
    again.LoadConfig();
    EXPECT_EQ(again.address, "h");
}

// Each way the file cannot be written fails the save with a reason, and leaves no file.
TEST_F(LibConfigTest, FailuresToWriteAreReported) {
    // Each arrange breaks one step of the save: there is no home, a plain file takes the place of
    // .qorv, or the config path is a symlink into a missing directory.
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* reason;
    } cases[] = {
        {"no home directory", [] { seams::homeDir = [] { return std::string(); }; },
         "There is no home directory to keep the daemon settings in."},
        {"the directory's name is taken by a file",
         [this] {
             fs::remove_all(home / ".qorv");
             qorvtest::WriteFile(home / ".qorv", "");
         },
         "Cannot create the directory "},
        {"the file links into a missing directory",
         [this] { fs::create_symlink(home / "gone" / "qorvconfig.json", file); },
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        LibConfig config(&log);
        config.LoadConfig();
        config.address = "h";
        config.port = 1;
        EXPECT_FALSE(config.SaveConfig());
        EXPECT_NE(config.error.find(c.reason), std::string::npos) << config.error;
        // The reason is returned in config.error and also logged as the last line, word for word
        // after the fixed prefix.
        EXPECT_EQ(log.lines.back(), kError + "Failed to save lib config: " + config.error);
        // fs::exists follows symlinks, so in the symlink case this also checks that the save did
        // not create the link's target.
        EXPECT_FALSE(fs::exists(file));
        // MakeHome gives the next case a new home and re-points the seam, which undoes this case's
        // arrange.
        MakeHome();
    }
}

// What a save killed before its rename left beside the file goes with the next load.
TEST_F(LibConfigTest, TemporariesOfKilledSavesAreRemoved) {
    // This file sits beside the config with a name that starts with ".qorv-manager-write.", and it
    // holds half a document.
    const fs::path temp = file.parent_path() / ".qorv-manager-write.k1LLed";
    qorvtest::WriteFile(temp, "{\"transport\": {");
    // Both the access and the modification time are set an hour back; the load must remove a
    // temporary that old.
    const struct timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, temp.c_str(), hourAgo, 0), 0);
    LibConfig config(&log);
    config.LoadConfig();
    EXPECT_FALSE(fs::exists(temp));
}

// With an empty home the path stays empty, so neither the file nor .qorv may appear in the working
// directory, where a relative path would land.
TEST_F(LibConfigTest, WithoutAHomeNothingIsReadAndClearingWritesNothing) {
    seams::homeDir = [] { return std::string(); };
    LibConfig config(&log);
    EXPECT_EQ(config.path, "");
    config.LoadConfig();
    EXPECT_TRUE(config.SaveConfig()) << "nothing to store";
    EXPECT_FALSE(fs::exists("qorvconfig.json"));
    EXPECT_FALSE(fs::exists(".qorv"));
}

// Only plain decimal digits in 1 to 65535 parse, and leading zeros are allowed. A sign, an inner
// space, empty text, non-ASCII text, zero, and values past 65535, even past int, all give nothing.
TEST(DaemonPortTest, OnlyOneTo65535) {
    const struct {
        const char* text;
        std::optional<int> port;
    } cases[] = {
        {"1", 1},       {"8443", 8443},  {"65535", 65535},         {"00080", 80},
        {"0", {}},      {"65536", {}},   {"99999999999", {}},       {"", {}},
        {"-1", {}},     {"+5", {}},      {"84 43", {}},             {"\xd9\xa3", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDaemonPort(c.text), c.port) << c.text;
}

}  // namespace
