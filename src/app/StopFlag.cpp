#include "app/StopFlag.hpp"

namespace korvan {

StopFlag stopRequested{0};

void handleStopSignal(int signalNumber) {
    if (signalNumber == SIGTERM || signalNumber == SIGINT) stopRequested = 1;
}

void installSignalHandlers() {
    // A peer that closes a TLS connection must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = handleStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a stop interrupts blocking calls
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace korvan
