#pragma once

#include <expected>
#include <string>

namespace korvan {

// The shelf password as a systemd credential, so that it stays out of the executable and the
// package. At each start of the service, systemd copies the credential's file (sourceFile,
// readable by root only) into a directory that only the service can read and names that
// directory in $CREDENTIALS_DIRECTORY. The unit gives a fallback of one NUL byte for a
// missing file, so that the service still starts and can say what is wrong instead of
// failing at every restart.
class PasswordCredential {
  public:
    // credentialsDirectory: the value of $CREDENTIALS_DIRECTORY; empty when it is not set.
    PasswordCredential(std::string name, std::string sourceFile, std::string credentialsDirectory);

    // The password: the file's content with one trailing newline removed, nothing else
    // trimmed. Otherwise one line that says why it cannot be used and names the credential
    // and its file.
    std::expected<std::string, std::string> read() const;

    // Beyond this a file is no password (systemd itself accepts up to 1 MiB).
    static constexpr size_t maxBytes = 4096;

  private:
    std::string name;
    std::string sourceFile;
    std::string credentialsDirectory;
};

}  // namespace korvan
