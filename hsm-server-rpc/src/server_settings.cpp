// The server settings of this build (CMake cache variables QORV_SERVER_URL and
// QORV_SERVER_CA_BUNDLE).
#include "server_settings.h"

const ServerSettings& GetServerSettings() {
    static const ServerSettings settings{QORV_SERVER_URL, QORV_SERVER_CA_BUNDLE};
    return settings;
}
