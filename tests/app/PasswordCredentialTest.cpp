#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/PasswordCredential.hpp"
#include "support/TempDirectory.hpp"

namespace korvan::test {
namespace {

namespace fs = std::filesystem;

const std::string source = "/etc/korvan-client/shelf-password";

// A credentials directory as systemd lays it out for the service.
class PasswordCredentialTest : public ::testing::Test {
  protected:
    void write(const std::string& content) {
        std::ofstream(directory / "shelf-password", std::ios::binary) << content;
    }
    PasswordCredential credential() const {
        return PasswordCredential("shelf-password", source, directory.string());
    }

    TempDirectory temporary{"korvan-credentials"};
    const fs::path directory = temporary.path();
};

TEST_F(PasswordCredentialTest, PasswordIsTheContentWithOneTrailingNewlineRemoved) {
    const struct {
        std::string content;
        std::string password;
    } cases[] = {
        {"s3cret\n", "s3cret"},
        {"s3cret", "s3cret"},
        {"s3cret\n\n", "s3cret\n"},      // only one newline goes
        {" s3 cret \t", " s3 cret \t"},  // nothing else is trimmed
        {"s3cret\r\n", "s3cret\r"},      // a CR is part of the password
        {"p\xC3\xA4ss\"\\\n", "p\xC3\xA4ss\"\\"},
        {std::string(PasswordCredential::maxBytes, 'x') + "\n",
         std::string(PasswordCredential::maxBytes, 'x')},
    };
    for (const auto& c : cases) {
        write(c.content);
        const auto password = credential().read();
        ASSERT_TRUE(password.has_value()) << password.error();
        EXPECT_EQ(*password, c.password);
    }
}

// Every failure names the credential and the file to look at, and says what is wrong.
TEST_F(PasswordCredentialTest, UnusableCredentialsSayWhyAndNameTheFile) {
    const struct {
        std::string content;
        std::string error;
    } cases[] = {
        {std::string("\0", 1), "Password credential 'shelf-password' missing: " + source +
                                   " does not exist; create it and restart the service"},
        {"", "Password credential 'shelf-password' empty: " + source +
                 " holds no password; write it and restart the service"},
        {"\n", "Password credential 'shelf-password' empty: " + source},
        {std::string("pa\0ss", 5),
         "Password credential 'shelf-password' unusable: " + source + " holds a NUL byte"},
        {std::string(PasswordCredential::maxBytes + 1, 'x'),
         "Password credential 'shelf-password' unusable: " + source + " is longer than 4096 bytes"},
        {std::string(3 * PasswordCredential::maxBytes, 'x') + "\n", "is longer than 4096 bytes"},
    };
    for (const auto& c : cases) {
        write(c.content);
        const auto password = credential().read();
        ASSERT_FALSE(password.has_value()) << "content of " << c.content.size() << " bytes";
        EXPECT_NE(password.error().find(c.error), std::string::npos) << password.error();
    }
}

// The unit's stand-in for a missing file also arrives when a drop-in keeps the unit from
// loading a file that is there: the text then says so instead of calling the file missing.
TEST_F(PasswordCredentialTest, StandInForAFileThatExistsSaysTheUnitDidNotLoadIt) {
    write(std::string("\0", 1));
    const fs::path present = directory / "source-file";
    std::ofstream(present) << "s3cret\n";
    const auto password =
        PasswordCredential("shelf-password", present.string(), directory.string()).read();
    ASSERT_FALSE(password.has_value());
    EXPECT_EQ(password.error(),
              "Password credential 'shelf-password' not loaded: " + present.string() +
                  " exists but the unit did not load it; look for a drop-in that "
                  "changes LoadCredential= (systemctl cat) and restart the "
                  "service");
}

TEST_F(PasswordCredentialTest, NoCredentialFromTheServiceManager) {
    const std::string path = (directory / "shelf-password").string();
    // Not started by the service manager with the credential.
    auto password = PasswordCredential("shelf-password", source, "").read();
    ASSERT_FALSE(password.has_value());
    EXPECT_EQ(password.error(),
              "Password credential 'shelf-password' not available: CREDENTIALS_DIRECTORY is not "
              "set (the unit's LoadCredential=shelf-password:" +
                  source + " sets it)");
    // The directory holds other credentials, not this one.
    password = credential().read();
    ASSERT_FALSE(password.has_value());
    EXPECT_EQ(password.error(), "Password credential 'shelf-password' not readable: " + path +
                                    ": No such file or directory");
    // Something that cannot be read as a file.
    fs::create_directory(path);
    password = credential().read();
    ASSERT_FALSE(password.has_value());
    EXPECT_EQ(password.error(),
              "Password credential 'shelf-password' not readable: " + path + ": Is a directory");
}

}  // namespace
}  // namespace korvan::test
