#include <gtest/gtest.h>

#include "fidocommands.h"
#include "fidodevices.h"

namespace {

TEST(EnumFIDO, AppendsParallelListsOfAtMost64Devices) {
    std::vector<seams::FidoDevice> attached;
    for (int i = 0; i < 70; ++i)
        attached.push_back({"/dev/hidraw" + std::to_string(i), "Key " + std::to_string(i)});
    const auto real = seams::listFidoDevices;
    seams::listFidoDevices = [&] { return attached; };
    std::vector<std::string> paths{"kept"}, names{"kept"};
    EnumFIDO(paths, names);
    seams::listFidoDevices = real;
    ASSERT_EQ(paths.size(), 65u);
    ASSERT_EQ(names.size(), 65u);
    EXPECT_EQ(paths[0], "kept");
    EXPECT_EQ(paths[1], "/dev/hidraw0");
    EXPECT_EQ(names[1], "Key 0");
    EXPECT_EQ(paths[64], "/dev/hidraw63");
    EXPECT_EQ(names[64], "Key 63");
}

TEST(EnumFIDO, TheRealSourceAnswersWithoutAuthenticators) {
    // No HID authenticator is attached where the tests run: the list is simply empty.
    const std::vector<seams::FidoDevice> found = ListFidoHidDevices();
    for (const seams::FidoDevice& d : found)
        EXPECT_FALSE(d.path.empty());
}

// The product string comes from the device: it is decoded as UTF-8 and shown on one line, so
// that it cannot add lines to a question or turn the text around it.
TEST(FidoDeviceName, NamesTheDeviceByItsTextsOnOneLine) {
    const struct {
        seams::FidoDevice device;
        const char* name;
    } cases[] = {
        {{"/dev/hidraw3", "Varkelon Qorv"}, "Varkelon Qorv (/dev/hidraw3)"},
        {{"/dev/hidraw3", ""}, "/dev/hidraw3"},
        {{"/dev/hidraw3", "Key\xe2\x80\xae\nReset successful \xed\xa0\x80"},
         "Key\\u202E\\x0AReset successful \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd (/dev/hidraw3)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FidoDeviceName(c.device).utf8_string(), c.name);
}

}  // namespace
