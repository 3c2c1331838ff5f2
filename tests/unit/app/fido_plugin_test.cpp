// The program's way to libfido2: its FIDO plugin from the build tree, loaded at the first use,
// against the simulated authenticator.
#include <gtest/gtest.h>

#include <fido.h>
#include <wx/app.h>
#include <wx/stdpaths.h>

#include "appinfo.h"
#include "fido_authenticator_sim.h"
#include "fidocommands.h"
#include "fidodevices.h"

namespace {

TEST(FidoPlugin, ListsAndRunsCommandsThroughThePlugin) {
    wxAppConsole::GetInstance()->SetAppName(appinfo::kAppName);  // names the plugins directory
    wxStandardPaths::Get().SetInstallPrefix(QORV_TEST_INSTALL_PREFIX);
    for (const seams::FidoDevice& device : ListFidoHidDevices())  // none attached here
        EXPECT_FALSE(device.path.empty());

    fidosim::Authenticator key("sim:0", "Simulated FIDO2");
    const seams::FidoDevice device{key.path(), key.product(), fidosim::Io(), fidosim::Transport()};
    const FidoOutcome outcome = RunFidoCommand(device, FidoCommand::SetPin, "1234");
    EXPECT_EQ(outcome.stage, FidoOutcome::Stage::Ran);
    EXPECT_EQ(outcome.code, FIDO_OK);
    EXPECT_TRUE(key.PinIs("1234"));
}

}  // namespace
