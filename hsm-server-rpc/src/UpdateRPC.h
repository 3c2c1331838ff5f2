// The vendor server's operations: version check, firmware update check and update,
// backup-domain join and create with the prompt answer, and the daemon certificate request.
#pragma once

#include <string>

#include "qorv_rpc.h"

class UpdateRPC : public QorvRPC {
public:
    explicit UpdateRPC(int eventId);

    // Points the update operations at `url` in place of the build's server + "/updates".
    void SetServerUrl(const std::string& url) { baseUrl = url; }

    // True when the server no longer accepts this version and names an update URL.
    bool CheckVersion(std::string& updateUrl);
    bool CheckForUpdate(const std::string& sn, std::string& message);
    bool PerformUpdate(const std::string& sn, std::string& message);
    bool JoinDomain(const std::string& sn, std::string& message, std::string& session,
                    bool& prompt);
    bool CreateDomain(const std::string& sn, std::string& message);
    bool SendPromptResponse(const std::string& session, std::string& message, bool response);
    // Submits a CSR (PEM); `result` receives the issued certificate or the server's error text.
    bool GetCert(const std::string& sn, const std::string& email, const std::string& csr,
                 std::string& result);

private:
    // Opens a session at `url` and runs it; returns the session text.
    std::string RunUpdateSession(const std::string& url, std::string& message,
                                 bool& updateAvailable, bool& error, bool& prompt);
    // Relays and posts until the server sends a command object without work.
    void RunCommandLoop(const std::string& session, nlohmann::json& commands,
                        nlohmann::json& results);
    std::string SessionUrl(const char* path, const std::string& sn);
};
