/*
 * Reads the shelf password from the copy that systemd placed in the credentials directory, and
 * checks it before returning it. The checks run in a fixed order: directory set, file opened,
 * bounded read, fallback marker, one trailing newline stripped, then empty, too long and embedded
 * NUL. Each rejection is one line that names the credential and its source file. The caller can
 * therefore log the line as it stands and try again later.
 */
#include "app/PasswordCredential.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace korvan {
namespace {

// What the unit's SetCredential= fallback puts in place of a missing file.
constexpr std::string_view missingFileMarker{"\0", 1};

// Turns an errno value into the generic category's message text, so open and read failures read
// like the system's own.
std::string errnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace

PasswordCredential::PasswordCredential(std::string name, std::string sourceFile,
                                       std::string credentialsDirectory)
    : name(std::move(name)),
      sourceFile(std::move(sourceFile)),
      credentialsDirectory(std::move(credentialsDirectory)) {}

std::expected<std::string, std::string> PasswordCredential::read() const {
    if (credentialsDirectory.empty()) {
        return std::unexpected(fmt::format(
            "Password credential '{}' not available: CREDENTIALS_DIRECTORY is not set (the "
            "unit's LoadCredential={}:{} sets it)",
            name, name, sourceFile));
    }
    const std::string path = credentialsDirectory + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::unexpected(fmt::format("Password credential '{}' not readable: {}: {}", name,
                                           path, errnoText(errno)));
    }
    std::string content;
    char buffer[512];
    int error = 0;
    // One byte more than a password and its newline tells a file that is too long.
    while (content.size() <= maxBytes + 1) {
        // Reads 512-byte chunks until end of file, an error, or the content passes maxBytes + 1.
        // For example, a 5000-byte file stops at 4608 bytes and is still reported as too long.
        // EINTR is retried, and any other error is kept for the message after close.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (error != 0) {
        return std::unexpected(fmt::format("Password credential '{}' not readable: {}: {}", name,
                                           path, errnoText(error)));
    }
    if (content == missingFileMarker) {
        // The fallback also stands in when the unit was told not to load the file at all (a
        // drop-in emptying LoadCredential=): then the file is there and "missing" would mislead.
        struct stat source {};
        // A successful stat of the source file means it exists. That picks the "not loaded"
        // message over "missing".
        if (::stat(sourceFile.c_str(), &source) == 0) {
            return std::unexpected(fmt::format(
                "Password credential '{}' not loaded: {} exists but the unit did not load it; "
                "look for a drop-in that changes LoadCredential= (systemctl cat) and restart the "
                "service",
                name, sourceFile));
        }
        return std::unexpected(fmt::format(
            "Password credential '{}' missing: {} does not exist; create it and restart the "
            "service",
            name, sourceFile));
    }
    // Only one newline goes: "pw\n\n" yields "pw\n". A file of just NUL and newline passes the
    // marker check, then fails the NUL check.
    if (content.ends_with('\n')) content.pop_back();
    if (content.empty()) {
        return std::unexpected(fmt::format(
            "Password credential '{}' empty: {} holds no password; write it and restart the "
            "service",
            name, sourceFile));
    }
    // The length is checked after the newline is stripped, so 4096 bytes plus a newline is
    // accepted.
    if (content.size() > maxBytes) {
        return std::unexpected(
            fmt::format("Password credential '{}' unusable: {} is longer than {} bytes", name,
                        sourceFile, maxBytes));
    }
    if (content.find('\0') != std::string::npos) {
        return std::unexpected(fmt::format("Password credential '{}' unusable: {} holds a NUL byte",
                                           name, sourceFile));
    }
    return content;
}

}  // namespace korvan
