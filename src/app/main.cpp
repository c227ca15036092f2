// korvan-client: monitors the rack power shelf over Redfish and publishes its state on the
// system bus. Takes no arguments; everything it needs is built in, except the password of a
// build that names a credential, which the service manager hands over at start.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "app/Constants.hpp"
#include "app/MainLoop.hpp"
#include "app/PasswordCredential.hpp"
#include "app/ServiceConfig.hpp"
#include "app/StopFlag.hpp"
#include "http/Client.hpp"
#include "logging/LogContext.hpp"

#ifndef KORVAN_DAEMON_VERSION
#define KORVAN_DAEMON_VERSION "unknown"
#endif

namespace {

// The daemon reads no command line. An argument is refused before anything starts, so that
// "korvan-client --help" typed as root never runs a second daemon beside the service.
int answerArguments(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("korvan-client %s\n", KORVAN_DAEMON_VERSION);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: korvan-client [--version]\n"
                 "The daemon takes no arguments; it runs as the service korvan-client "
                 "(systemctl status korvan-client).\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return answerArguments(argc, argv);
    korvan::installSignalHandlers();
    auto& logger = halvo::logging::Logger::getInstance();
    KORVAN_LOG_INFO("Korvan-Client starting up...");
    logger.setDeepDebugLevel(true);
    KORVAN_LOG_INFO("Korvan-Client deep debug logging enabled.");

    const korvan::ServiceConfig config = korvan::builtInServiceConfig();
    korvan::LoopEnvironment environment;
    if (!korvan::passwordCredential.empty()) {
        // Not built in: the service manager hands the password over at each start.
        const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
        environment.password = [credential = korvan::PasswordCredential(
                                    korvan::passwordCredential, korvan::passwordCredentialFile,
                                    directory != nullptr ? directory : "")] {
            return credential.read();
        };
    }
    try {
        int code = 0;
        {
            korvan::MainLoop loop(config, std::move(environment));
            code = loop.run();
        }
        // A request given up on (a late login, a session close) is finished, and its session
        // closed, for at most 2 s more; after that the process ends without it.
        if (!http::Client::waitForFinishingRequests(std::chrono::seconds(2))) {
            std::fflush(nullptr);
            std::_Exit(code);
        }
        return code;
    } catch (const std::exception& error) {
        // Only the construction of the loop can get here (the loop handles its own failures);
        // a non-zero code lets the service manager start the daemon again.
        KORVAN_LOG_ERROR("Korvan-Client could not start: {}", error.what());
        return 1;
    }
}
