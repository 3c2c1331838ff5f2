// qorv-server-sim: the stand-in of the vendor's update server, for running the program
// against the simulated device. Prints its URL and the path of its CA certificate, then
// serves until interrupted.
//   qorv-server-sim [--port N] [--ca-dir DIR] [--outdated] [--firmware MAJOR.MINOR]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "update_server.h"

namespace {

int Usage()
{
    std::cerr << "usage: qorv-server-sim [--port N] [--ca-dir DIR] [--outdated] [--firmware MAJOR.MINOR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    qorvsim::ServerOptions options;
    int port = 0;
    std::string caDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--ca-dir" && hasValue) {
            caDir = argv[++i];
        } else if (arg == "--outdated") {
            options.versionOk = false;
        } else if (arg == "--firmware" && hasValue) {
            unsigned major = 0, minor = 0;
            if (std::sscanf(argv[++i], "%u.%u", &major, &minor) != 2 || major > 255 || minor > 255)
                return Usage();
            options.image = qorvsim::ServerOptions::DefaultImage(options.image.bytes.size(),
                                                                 static_cast<uint8_t>(major),
                                                                 static_cast<uint8_t>(minor));
        } else {
            return Usage();
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask
    try {
        qorvsim::UpdateServer server(options, port, caDir);
        std::cout << "URL " << server.url() << "\nCA " << server.caPath() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& e) {
        std::cerr << "qorv-server-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
