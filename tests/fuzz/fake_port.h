// The device module's side of the command relay while fuzzing: port entry points in g_vendor
// (as the maker's module has them) that answer every command, and a Cryptoki function list
// whose C_Finalize does nothing. They check that the relay uses the port as the module
// requires. A command's first byte picks a failure: 0xFF a failed write, 0xFE a failed read,
// 0xFD a read that claims more bytes than its buffer holds; the product string "no-port"
// makes every open fail, "one-port" every open after the first. The server client's device
// delays are added up rather than slept.
#pragma once

#include "fuzz_support.h"
#include "server_settings.h"

namespace fuzz {

void InstallFakePort();
// Checks that every port the input opened was closed again.
void RequireAllPortsClosed();

// A server client (QorvRPC or UpdateRPC) that adds up the delays it would sleep.
template <class Client>
class DelaysCounted : public Client {
public:
    DelaysCounted() : Client(6000) {}

    // Checks that the delays stay within the time of one session.
    void RequireDelaysWithinSession() const
    {
        Require(m_delayed <= GetServerSettings().maxSessionSeconds * 1000ull,
                "the device delays exceed the time of a session");
    }

protected:
    void Pause(unsigned long milliseconds) override { m_delayed += milliseconds; }

private:
    unsigned long long m_delayed = 0;
};

}  // namespace fuzz
