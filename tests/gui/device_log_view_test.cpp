// "Retrieve device logs..." against the simulated device, and the device administration
// commands with another maker's module.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <wx/html/htmlwin.h>

#include "device_admin.h"
#include "device_admin_helpers.h"
#include "devicelog.h"
#include "dialog_script.h"
#include "main_window_helpers.h"
#include "qorv.h"
#include "repeated_text.h"
#include "test_env.h"

namespace {

using qorvtest::kFirstSerial;
using qorvtest::Repeated;
using qorvtest::SimDevice;

class DeviceLogTest : public testing::Test {
protected:
    // Makes the device's event log `data`, as it stands.
    void GiveLog(const SimDevice& sim, const std::string& serial, const std::string& data) {
        const std::string file = env.home() + "/device.log";
        qorvtest::WriteFile(file, data);
        sim.control("log " + serial + " " + file);
    }
    void ReadLogs(const qorvtest::OpenedWindow& opened) const {
        opened.Command(wxEVT_MENU, CMainWindow::ID_RETRIEVE_LOGS);
    }

    qorvtest::TestEnv env;
};

// Each line is decoded as UTF-8, what is not UTF-8 replaced and the rest kept, and shown as
// text: markup, direction and invisible characters as they are written.
TEST_F(DeviceLogTest, TheLogIsShownLineByLineAsText) {
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    GiveLog(sim, kFirstSerial,
            "20200301140509 INFO:login <b>ok</b> & \"more\"\r\n"
            "\r\n"
            "no colon here\r"
            "20201301000000 BAD:the month is 13\n"
            "20200301140510 X:a:b \xe9t\xe9\n"
            "20200301140511 X:\xed\xa0\x80 caf\xc3\xa9\xff\n"
            "20200301140512 X:invoice_\xe2\x80\xaegpj.exe\n");
    qorvtest::DialogScript script;
    script.ExpectPassword("adminpass1");
    ReadLogs(opened);
    ASSERT_EQ(script.prompts().size(), 1u);
    EXPECT_EQ(script.prompts()[0].message,
              "Please enter the admin (SO) password to read the device logs");
    EXPECT_EQ(opened.pageText(),
              "2020-03-01T14:05:09 login <b>ok</b> & \"more\"\n"
              "(invalid time no colon here) \n"
              "(invalid time 20201301000000) the month is 13\n"
              "2020-03-01T14:05:10 a:b \xef\xbf\xbdt\xef\xbf\xbd\n"
              "2020-03-01T14:05:11 \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd caf\xc3\xa9\xef\xbf\xbd\n"
              "2020-03-01T14:05:12 invoice_\\u202Egpj.exe");
    EXPECT_EQ(qorvtest::CallsOf(sim, "C_Login").size(), 1u);
    EXPECT_EQ(sim.counter("sessions"), 0);
    EXPECT_EQ(sim.counter("initialized"), 0);
}

// A log longer than the page takes shows its newest entries under a line that counts the
// earlier ones; one as long as the page takes shows whole.
TEST_F(DeviceLogTest, ALongLogShowsItsNewestEntries) {
    const size_t shown = kLogPageEntries;
    const struct {
        size_t entries;
        const char* note;  // the page's first line; null: none
    } cases[] = {
        {shown, nullptr},
        {shown + 1, "1 earlier entry of the device log is not shown."},
        {shown + 7, "7 earlier entries of the device log are not shown."},
    };
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        std::string log, page = c.note ? std::string(c.note) + "\n" : "";
        for (size_t i = 1; i <= c.entries; ++i) {
            log += "20200301140509 INFO:entry " + std::to_string(i) + "\n";
            if (i > c.entries - shown)
                page += "2020-03-01T14:05:09 entry " + std::to_string(i) + "\n";
        }
        page.pop_back();
        GiveLog(sim, kFirstSerial, log);
        qorvtest::DialogScript script;
        script.ExpectPassword("adminpass1");
        ReadLogs(opened);
        EXPECT_EQ(opened.pageText(), page);
    }
}

// A line with words longer than the page is wide stays on the page, and so does a line cut for
// its length, which says so.
TEST_F(DeviceLogTest, LongLinesStayOnThePage) {
    const std::string wide(200, 'W');
    const struct {
        const char* name;
        std::string line;
        const char* end;  // of the page's text
    } cases[] = {
        {"long words", "20200301140509 T:" + wide + " " + wide + " " + wide, "WWW"},
        {"wide characters", "20200301140509 T:" + Repeated("\xf0\x92\x90\xab", 100),
         "\xf0\x92\x90\xab"},
        {"escaped characters", "20200301140509 T:" + std::string(100, '\x01'), "\\x01"},
        {"a line longer than the page takes", "20200301140509 T:" + std::string(1 << 20, 'x'),
         "x\xe2\x80\xa6 (917521 more bytes of this entry are not shown)"},
    };
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GiveLog(sim, kFirstSerial, c.line + "\n");
        qorvtest::DialogScript script;
        script.ExpectPassword("adminpass1");
        ReadLogs(opened);
        const std::string text = opened.pageText();
        ASSERT_TRUE(text.size() > 100 && text.compare(0, 20, "2020-03-01T14:05:09 ") == 0)
            << text.substr(0, 100);
        EXPECT_EQ(text.substr(text.size() - std::strlen(c.end)), c.end);
        wxHtmlWindow* page = opened.page();
        EXPECT_LE(page->GetInternalRepresentation()->GetWidth(), page->GetClientSize().GetWidth())
            << "the page runs off to the right";
    }
}

// The page keeps showing the log when a password is asked for later: the token is read again
// after each login, and shown again only on a page that shows it.
TEST_F(DeviceLogTest, TheLogStaysWhenThePasswordIsAskedForLater) {
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    ASSERT_EQ(g_vendor.u32SetMaxLoginFailCnt(sim.slotOf(kFirstSerial), 1, 5), 0u);
    qorvtest::LoginOn(sim, kFirstSerial, CKU_USER, "wrongpass0");
    GiveLog(sim, kFirstSerial, "20200301140509 INFO:login ok\n");
    {
        qorvtest::DialogScript script;
        script.ExpectPassword("adminpass1");
        ReadLogs(opened);
    }
    ASSERT_EQ(opened.pageText(), "2020-03-01T14:05:09 login ok");
    {
        qorvtest::DialogScript script;
        script.ExpectPassword("wrongpass1").ExpectMessageBox();
        EXPECT_EQ(opened.window->GetUserPassword(opened.window), "");
        EXPECT_EQ(opened.pageText(), "2020-03-01T14:05:09 login ok");
    }
    qorvtest::DialogScript script;
    script.ExpectPassword("userpass1");
    ASSERT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
    EXPECT_EQ(opened.pageText(), "2020-03-01T14:05:09 login ok");
    // The window's record of the token has the count ended, and the token shows so when
    // chosen.
    EXPECT_FALSE(opened.window->GetSelectedTokenInfo().flags & CKF_USER_PIN_COUNT_LOW);
    opened.Choose(0);
    EXPECT_NE(opened.pageText().find("Wrong user PIN entered:\nNo"), std::string::npos);
}

// Each row: why no log can be shown, and what the user is told; the page stays as it was,
// but for a login, after which it shows the token as the login left it: the wrong try
// counted, or the count ended by the right password.
TEST_F(DeviceLogTest, NoLogLeavesThePageAndSaysWhy) {
    const struct {
        const char* name;
        const char* inject;
        const char* log;          // the device's log; null: as the device keeps it
        CK_ULONG extraLength;     // added to the length the device reports for its log
        CK_ULONG refusedLength;   // when not 0: the length the device leaves as it refuses
        const char* admin;
        const char* message;
        const char* caption;
        const char* adminWrong;   // what the page then says of wrong admin passwords; null:
                                  // no login, the page stays
    } cases[] = {
        {"the device fails to read it", "inject bReadLogEntries 0x5", nullptr, 0, 0, "adminpass1",
         "Failed to read the device log.", "Error", "No"},
        {"the device fails to read it and leaves a length beyond any log",
         "inject bReadLogEntries 0x5", nullptr, 0, DeviceAdmin::kMaxLogSize + 1, "adminpass1",
         "Failed to read the device log.", "Error", "No"},
        {"the device claims more than it was given room for", nullptr, nullptr, 1, 0, "adminpass1",
         "Failed to read the device log.", "Error", "No"},
        {"a wrong admin password", nullptr, nullptr, 0, 0, "adminpass9",
         "Login failed\nWrong admin passwords have been entered. If the device is set to clear "
         "its token data after wrong admin logins (Device Settings), too many in a row clear "
         "all keys, certificates and passwords on it.",
         "Error", "Yes"},
        {"no session", "inject C_OpenSession 0x3", nullptr, 0, 0, "adminpass1",
         "Failed to open device session", "Error", nullptr},
        {"an empty log", nullptr, "", 0, 0, "adminpass1", "The device log is empty.", "", "No"},
        {"a log of line ends alone", nullptr, "\n\n\r\r\n", 0, 0, "adminpass1",
         "The device log is empty.", "", "No"},
    };
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    std::string page = opened.pageText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inject)
            sim.control(c.inject);
        if (c.log)
            GiveLog(sim, kFirstSerial, c.log);
        qorvtest::VendorTap tap;
        tap.s.extraLogLength = c.extraLength;
        tap.s.refusedLogLength = c.refusedLength;
        qorvtest::DialogScript script;
        script.ExpectPassword(c.admin).ExpectMessageBox();
        ReadLogs(opened);
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message, c.message);
        EXPECT_EQ(script.boxes()[0].caption, c.caption);
        if (c.adminWrong) {
            const std::string counted = "Wrong Security Officer PIN entered:\n";
            const size_t at = page.find(counted);
            ASSERT_NE(at, std::string::npos) << page;
            const size_t end = page.find('\n', at + counted.size());
            page.replace(at + counted.size(), end - at - counted.size(), c.adminWrong);
        }
        EXPECT_EQ(opened.pageText(), page);
        EXPECT_EQ(sim.counter("sessions"), 0);
        EXPECT_EQ(sim.counter("initialized"), 0);
        sim.control("inject clear");
    }
}

// A log longer than any device keeps is not read: the box says how long the device said it is.
TEST_F(DeviceLogTest, ALogLongerThanAnyDeviceKeepsIsNotReadAndSaysWhy) {
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    const std::string page = opened.pageText();
    const CK_ULONG size = DeviceAdmin::kMaxLogSize + 1;
    GiveLog(sim, kFirstSerial, std::string(size, 'x'));
    qorvtest::DialogScript script;
    script.ExpectPassword("adminpass1").ExpectMessageBox();
    ReadLogs(opened);
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].message,
              "Failed to read the device log.\nThe device reported a log of 16777217 bytes, more "
              "than any device keeps (16 MiB).");
    EXPECT_EQ(opened.pageText(), page);
}

// With another maker's module, each device administration command refuses before anything
// reaches the module.
TEST(OtherMakersModuleTest, DeviceAdministrationIsNotOffered) {
    qorvtest::TestEnv env;
    ASSERT_TRUE(qorvtest::UseSoftHsm(env.home(), QORV_SOFTHSM2_MODULE));
    qorvtest::OpenedWindow opened;
    // Its initialised token, past the device guard.
    for (size_t i = 0; i < opened.entries().size(); ++i) {
        opened.Choose(i);
        if (opened.pageText().find("Initialized:\nYes") != std::string::npos)
            break;
    }
    ASSERT_NE(opened.pageText().find("Initialized:\nYes"), std::string::npos);
    const struct {
        wxEventType type;
        int id;
    } commands[] = {
        {wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS},
        {wxEVT_MENU, CMainWindow::ID_BACKUP},
        {wxEVT_MENU, CMainWindow::ID_RESTORE},
        {wxEVT_MENU, CMainWindow::ID_RETRIEVE_LOGS},
    };
    env.AnswerFilePrompts("");
    for (const auto& c : commands) {
        qorvtest::DialogScript script;
        script.ExpectMessageBox();
        opened.Command(c.type, c.id);
        ASSERT_EQ(script.boxes().size(), 1u) << c.id;
        EXPECT_EQ(script.boxes()[0].message, "Function not available - not an Varkelon device.");
        EXPECT_EQ(script.boxes()[0].caption, "Error");
    }
}

}  // namespace
