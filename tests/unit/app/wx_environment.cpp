// The toolkit's base library, initialised once for the whole test binary, with the log
// level the program runs at.
#include <gtest/gtest.h>
#include <memory>
#include <wx/init.h>
#include <wx/log.h>

namespace {

class WxEnvironment : public testing::Environment {
public:
    void SetUp() override {
        m_init = std::make_unique<wxInitializer>();
        ASSERT_TRUE(m_init->IsOk());
        wxLog::SetLogLevel(wxLOG_Info);
    }
    void TearDown() override { m_init.reset(); }

private:
    std::unique_ptr<wxInitializer> m_init;
};

testing::Environment* const environment = testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace
