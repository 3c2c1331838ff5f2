// The update-server settings of the program as the start-up benchmark builds it: the
// stand-in server that the benchmark starts names itself through the environment, so that
// the program's version check never leaves this machine.
#include <cstdlib>

#include "server_settings.h"

namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

}  // namespace

const ServerSettings& GetServerSettings() {
    static const ServerSettings settings = [] {
        ServerSettings chosen{FromEnvironment("QORV_BENCH_SERVER_URL", "https://localhost:1"),
                              FromEnvironment("QORV_BENCH_SERVER_CA", "/nonexistent/ca.pem")};
        chosen.stallSeconds = 30;
        chosen.maxSessionSeconds = 600;
        return chosen;
    }();
    return settings;
}
