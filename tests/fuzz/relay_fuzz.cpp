// The relay of the server's device commands: one command object (JSON) per input, run
// against the fake port. Checks that the port is used as the module requires, that the
// device delays of a batch stay within a session's time, and that a refused batch ends in
// a message.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "fake_port.h"
#include "fuzz_support.h"
#include "qorv_rpc.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietToolkit();
    fuzz::InstallFakePort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    nlohmann::json commands = nlohmann::json::parse(data, data + size, nullptr, false);
    if (commands.is_discarded())
        return 0;  // the server client takes only replies that parse
    fuzz::DelaysCounted<QorvRPC> rpc;
    nlohmann::json results;
    try {
        rpc.PerformCommands(commands, results);
        const auto replies = results.find("deviceCmds");
        if (replies != results.end())
            fuzz::Require(replies->size() <= commands["deviceCmds"].size(),
                          "the relay reports more replies than it had commands");
    } catch (const std::exception& e) {
        fuzz::Require(fuzz::ShownWhole(e.what()), "a refused batch has no whole message");
    }
    rpc.RequireDelaysWithinSession();
    fuzz::RequireAllPortsClosed();
    return 0;
}
