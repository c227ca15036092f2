// The password options and the package version as a configure sees them: the project's own
// CMake modules in a project of their own, configured with the values of each case.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/TempDirectory.hpp"
#include "support/process/Command.hpp"

namespace korvan::test {
namespace {

namespace fs = std::filesystem;

const std::string productionPassword = "KEV-T4P_3871";

class BuildOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string modules = std::string(KORVAN_SOURCE_DIR) + "/cmake/";
        std::ofstream(project / "CMakeLists.txt") << R"(cmake_minimum_required(VERSION 3.25)
project(probe VERSION 1.0.0 LANGUAGES NONE)
set(KORVAN_BASE_URL "https://10.40.0.20" CACHE STRING "")
set(KORVAN_TLS_TRUST_FILE "/etc/korvan-client/shelf.pem" CACHE STRING "")
set(KORVAN_USER_NAME "tarvos" CACHE STRING "")
set(KORVAN_POLL_PERIOD_SEC "10" CACHE STRING "")
include()" << modules << R"(KorvanPassword.cmake)
include()" << modules << R"(KorvanNames.cmake)
include()" << modules << R"(KorvanPackageVersion.cmake)
foreach(name KORVAN_PASSWORD KORVAN_PASSWORD_CREDENTIAL_FILE KORVAN_PASSWORD_FINGERPRINT
             KORVAN_DEB_VERSION)
  message(STATUS "probe ${name}=${${name}}")
endforeach()
)";
    }
    // Configures a fresh tree (or the one of `tree`, as it is) with the given -D arguments.
    CommandResult configure(const std::vector<std::string>& definitions,
                            const std::string& tree = "") {
        std::vector<std::string> argv{KORVAN_CMAKE_COMMAND, "-S", project.string(), "-B"};
        argv.push_back(
            (project / (tree.empty() ? "build-" + std::to_string(++trees) : tree)).string());
        for (const auto& definition : definitions) argv.push_back("-D" + definition);
        return runCommand(argv);
    }

    // The probe's values from a configure that succeeded.
    std::map<std::string, std::string> values(const std::vector<std::string>& definitions) {
        const CommandResult result = configure(definitions);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        std::map<std::string, std::string> found;
        static const std::regex line("-- probe ([A-Z_]+)=([^\n]*)");
        for (std::sregex_iterator it(result.out.begin(), result.out.end(), line), end; it != end;
             ++it) {
            found[(*it)[1]] = (*it)[2];
        }
        return found;
    }

    TempDirectory temporary{"korvan-options"};
    const fs::path project = temporary.path();
    int trees = 0;
};

TEST_F(BuildOptionsTest, PasswordBuiltInOrFromACredential) {
    auto built = values({});
    EXPECT_EQ(built["KORVAN_PASSWORD"], productionPassword);
    EXPECT_EQ(built["KORVAN_PASSWORD_CREDENTIAL_FILE"], "");
    // The first 8 hex digits of SHA-256 of the password (as sha256sum prints it).
    EXPECT_EQ(built["KORVAN_PASSWORD_FINGERPRINT"], "b57a9a2e");
    EXPECT_EQ(built["KORVAN_DEB_VERSION"], "1.0.0-1");

    auto credential = values({"KORVAN_PASSWORD_CREDENTIAL=shelf-password"});
    EXPECT_EQ(credential["KORVAN_PASSWORD"], "") << "the production password is no default then";
    EXPECT_EQ(credential["KORVAN_PASSWORD_CREDENTIAL_FILE"], "/etc/korvan-client/shelf-password");
    EXPECT_EQ(credential["KORVAN_PASSWORD_FINGERPRINT"], "");
}

// A tree that holds a site's password is its owner's alone; one without, or with the
// production default that the repository holds anyway, stays as the umask made it.
TEST_F(BuildOptionsTest, TreeWithAPasswordIsPrivate) {
    const struct {
        std::string definition;
        mode_t mode;
    } cases[] = {{"KORVAN_PASSWORD=s3cret", 0700},
                 {"KORVAN_PASSWORD_CREDENTIAL=pw", 0},
                 {"KORVAN_PASSWORD=" + productionPassword, 0}};
    for (const auto& c : cases) {
        const CommandResult result = configure({c.definition});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        struct stat info {};
        ASSERT_EQ(stat((project / ("build-" + std::to_string(trees))).c_str(), &info), 0);
        if (c.mode != 0) {
            EXPECT_EQ(info.st_mode & 07777, c.mode) << c.definition;
        } else {
            EXPECT_NE(info.st_mode & 07777, 0700u) << c.definition;
        }
    }
}

TEST_F(BuildOptionsTest, ConfigureErrorsSayWhatToDo) {
    const struct {
        std::vector<std::string> definitions;
        std::string message;
    } cases[] = {
        {{"KORVAN_PASSWORD=s3cret", "KORVAN_PASSWORD_CREDENTIAL=shelf-password"},
         "KORVAN_PASSWORD and KORVAN_PASSWORD_CREDENTIAL are both set; set one of them."},
        {{"KORVAN_PASSWORD="},
         "No shelf password: set KORVAN_PASSWORD (built into the executable), or"},
        // A site's package does not fall back to the production password.
        {{"KORVAN_PACKAGE_SITE=rack7"},
         "The site \"rack7\" names no password: set KORVAN_PASSWORD"},
        {{"KORVAN_PASSWORD_CREDENTIAL=shelf:password"},
         "KORVAN_PASSWORD_CREDENTIAL must be a name"},
        {{"KORVAN_PASSWORD_CREDENTIAL=../shadow"}, "KORVAN_PASSWORD_CREDENTIAL must be a name"},
    };
    for (const auto& c : cases) {
        const CommandResult result = configure(c.definitions);
        EXPECT_NE(result.exitCode, 0) << c.message;
        // CMake wraps long messages; compare with the line breaks and indents removed.
        const std::string text = std::regex_replace(result.err, std::regex("\n +"), " ");
        EXPECT_NE(text.find(c.message), std::string::npos) << result.err;
    }

    // A tree configured before keeps the production password in its cache; switching it to a
    // credential says how to drop it, and doing so works.
    ASSERT_EQ(configure({}, "tree").exitCode, 0);
    const CommandResult both = configure({"KORVAN_PASSWORD_CREDENTIAL=shelf-password"}, "tree");
    EXPECT_NE(both.exitCode, 0);
    EXPECT_NE(both.err.find("-U KORVAN_PASSWORD"), std::string::npos) << both.err;
    std::vector<std::string> argv{KORVAN_CMAKE_COMMAND, "-U", "KORVAN_PASSWORD",
                                  "-DKORVAN_PASSWORD_CREDENTIAL=shelf-password",
                                  (project / "tree").string()};
    const CommandResult switched = runCommand(argv);
    EXPECT_EQ(switched.exitCode, 0) << switched.err;
}

// A site package's version changes with every built-in value, the password included, and
// only with them, so that apt installs a rebuilt package and the version tells what runs.
TEST_F(BuildOptionsTest, SiteVersionFollowsTheBuiltInValues) {
    const std::string site = "KORVAN_PACKAGE_SITE=rack7";
    const std::string version = values({site, "KORVAN_PASSWORD=s3cret"})["KORVAN_DEB_VERSION"];
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(1\.0\.0-1\+rack7\.[0-9a-f]{8})")))
        << version;
    EXPECT_EQ(values({site, "KORVAN_PASSWORD=s3cret"})["KORVAN_DEB_VERSION"], version);
    const std::vector<std::string> changes[] = {
        {"KORVAN_PASSWORD=s3cret2"},
        {"KORVAN_PASSWORD=", "KORVAN_PASSWORD_CREDENTIAL=shelf-password"},
        {"KORVAN_PASSWORD=s3cret", "KORVAN_BASE_URL=https://10.40.0.21"},
        {"KORVAN_PASSWORD=s3cret", "KORVAN_USER_NAME=monitor"},
        {"KORVAN_PASSWORD=s3cret", "KORVAN_TLS_TRUST_FILE=/etc/korvan-client/other.pem"},
        {"KORVAN_PASSWORD=s3cret", "KORVAN_BUS_NAME=org.example.Shelf"},
    };
    for (auto change : changes) {
        change.push_back(site);
        EXPECT_NE(values(change)["KORVAN_DEB_VERSION"], version) << change[0] << " " << change[1];
    }
}

}  // namespace
}  // namespace korvan::test
