#include "app/StopFlag.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace korvan {

StopFlag stopRequested{0};

namespace {

// Readable once a stop was requested, so that a pause is one poll() that a stop ends at once.
// Made by the first pause (never in the signal handler); a stop requested before it exists is
// seen in the flag, which a pause reads after making it.
std::atomic<int> stopWakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

int wakeDescriptor() {
    int fd = stopWakeFd.load();
    if (fd >= 0) return fd;
    const int fresh = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fresh < 0) return -1;
    if (!stopWakeFd.compare_exchange_strong(fd, fresh)) {
        close(fresh);
        return fd;
    }
    return fresh;
}

// A stop flag cleared by whoever set it (tests do) leaves the descriptor readable: drain it.
void drain(int fd) {
    uint64_t count = 0;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

}  // namespace

void requestStop() {
    stopRequested = 1;
    const int fd = stopWakeFd.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        const int savedErrno = errno;  // a handler must leave errno as it found it
        [[maybe_unused]] const auto written = write(fd, &one, sizeof one);
        errno = savedErrno;
    }
}

bool waitForStop(std::chrono::milliseconds length) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + length;
    const int fd = wakeDescriptor();
    for (;;) {
        if (stopRequested) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        if (fd < 0) {
            // No descriptor to be had: wait in short steps rather than not at all.
            usleep(static_cast<useconds_t>(std::min<int64_t>(left.count(), 100) * 1000));
            continue;
        }
        pollfd wake{fd, POLLIN, 0};
        const int ready =
            poll(&wake, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
        if (ready > 0 && !stopRequested) drain(fd);
        // A signal (EINTR) or a wake-up: the loop reads the flag and the clock again.
    }
}

void handleStopSignal(int signalNumber) {
    if (signalNumber == SIGTERM || signalNumber == SIGINT) requestStop();
}

void installSignalHandlers() {
    // A peer that closes a TLS connection must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    wakeDescriptor();
    struct sigaction action {};
    action.sa_handler = handleStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a stop interrupts blocking calls
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace korvan
