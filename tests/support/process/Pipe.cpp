/*
 * Owns both ends of a close-on-exec pipe. Once closeWriteEnd drops the parent's write end,
 * readFirstLine can see end of file. readFirstLine keeps reading until a newline arrives, every
 * writer closes, or the time limit passes.
 */
#include "support/process/Pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace korvan::test {

Pipe::Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

Pipe::~Pipe() {
    closeWriteEnd();
    if (fds_[0] >= 0) close(fds_[0]);
}

void Pipe::closeWriteEnd() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
}

std::string Pipe::readFirstLine(std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("no line within " + std::to_string(limit.count()) + " ms");
        }
        pollfd ready{fds_[0], POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR) throw std::runtime_error("poll failed");
        if (polled <= 0) continue;  // interrupted or time is up: the loop decides
        char buffer[512];
        const ssize_t n = read(fds_[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means every writer closed before sending a newline.
        if (n <= 0) throw std::runtime_error("the output ended before a whole line");
        text.append(buffer, static_cast<size_t>(n));
    }
    // Anything after the first newline is dropped, including further lines read in the same chunk.
    // For example, "a\nb" returns "a".
    text.resize(text.find('\n'));
    return text;
}

}  // namespace korvan::test
