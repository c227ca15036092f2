#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "redfish/Authentication.hpp"
#include "redfish/XAuthToken.hpp"
#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/shelf/SharedShelfTest.hpp"
#include "support/shelf/TestShelf.hpp"

namespace {

using namespace std::chrono_literals;
using korvan::Authentication;
using korvan::FailureKind;
using korvan::test::LogCapture;
using korvan::test::TestShelf;

using korvan::test::eventually;

TEST(XAuthTokenTest, KeepsTheTokenVerbatimAndHashesTheName) {
    http::header::XAuthToken empty;
    EXPECT_EQ(empty.token(), "");
    for (const std::string& text :
         std::vector<std::string>{"", "abc", "  padded token \t", "a=b;c"}) {
        http::header::XAuthToken token("other");
        token.parse(text);
        EXPECT_EQ(token.token(), text);
        std::ostringstream os;
        token.write(os);
        EXPECT_EQ(os.str(), text);
        EXPECT_EQ(token.hash(), 0xd4f223fb0164b7b8ULL);
        EXPECT_STREQ(token.name(), "X-Auth-Token");
    }
    // Through the base class, as the client uses it.
    std::unique_ptr<http::header::Header> header = std::make_unique<http::header::XAuthToken>("t1");
    header->parseRaw("raw", 3);
    EXPECT_EQ(static_cast<http::header::XAuthToken&>(*header).token(), "raw");
}

class AuthenticationTest : public korvan::test::SharedShelfTest {
  protected:
    void SetUp() override { shelf().reset(); }

    static korvan::LoginResult login(Authentication& auth,
                                     const std::string& password = TestShelf::defaultPassword()) {
        return auth.acquireToken(shelf().baseUrl(), TestShelf::defaultUserName(), password);
    }
    static int logins() { return shelf().stats()["logins"].get<int>(); }
};

TEST_F(AuthenticationTest, LoginReturnsTheTokenAndCachesIt) {
    Authentication auth(shelf().trustFile());
    EXPECT_FALSE(auth.lookupToken(shelf().baseUrl()));
    auto result = login(auth);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_FALSE(result->empty());
    EXPECT_EQ(auth.lookupToken(shelf().baseUrl()), *result);

    // A cached token is returned without a request and without a log line.
    LogCapture log;
    auto again = login(auth);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *result);
    EXPECT_EQ(logins(), 1);
    EXPECT_TRUE(log.lines().empty());

    auto stats = shelf().stats();
    EXPECT_EQ(stats["lastHeaders"]["/redfish/v1/SessionService/Sessions"]["Content-Type"],
              "application/json");
    EXPECT_FALSE(
        stats["lastHeaders"]["/redfish/v1/SessionService/Sessions"].contains("X-Auth-Token"));
    EXPECT_EQ(stats["loginBodies"][0], R"({"Password":"KEV-T4P_3871","UserName":"tarvos"})");
}

TEST_F(AuthenticationTest, EveryFailedLoginHasItsKindAndTextAndIsNotCached) {
    struct Case {
        nlohmann::json faults;
        std::string password;
        FailureKind kind;
        std::string text;
        int status;
    };
    using enum FailureKind;
    const std::string refused = "Login request failed: POST " + shelf().baseUrl() +
                                "/redfish/v1/SessionService/Sessions: Couldn't connect to server: "
                                "Connection refused";
    const std::vector<Case> cases = {
        {nlohmann::json::object(), "wrong", AuthRejected, "Login failed. Status 401", 401},
        {{{"loginStatus", 401}},
         TestShelf::defaultPassword(),
         AuthRejected,
         "Login failed. Status 401",
         401},
        {{{"loginStatus", 500}},
         TestShelf::defaultPassword(),
         AuthRejected,
         "Login failed. Status 500",
         500},
        // 200 carries a token here, and is still not a created session.
        {{{"loginStatus", 200}},
         TestShelf::defaultPassword(),
         BadAnswer,
         "Login failed. Status 200",
         200},
        {{{"loginNoToken", true}},
         TestShelf::defaultPassword(),
         BadAnswer,
         "No Session token found in login response.",
         201},
        {{{"refuse", true}}, TestShelf::defaultPassword(), Refused, refused, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults.dump() + " " + c.password);
        shelf().reset();
        shelf().control(c.faults);
        Authentication auth(shelf().trustFile());
        auto result = login(auth, c.password);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().text, c.text);
        EXPECT_EQ(result.error().status, c.status);
        EXPECT_FALSE(auth.lookupToken(shelf().baseUrl()));
    }
}

TEST_F(AuthenticationTest, UnverifiedServerGetsNoCredentials) {
    for (const char* fault : {"untrustedCert", "wrongHostCert"}) {
        SCOPED_TRACE(fault);
        shelf().reset();
        shelf().control({{fault, true}});
        Authentication auth(shelf().trustFile());
        auto result = login(auth);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().text.starts_with("Login request failed: "))
            << result.error().text;
        EXPECT_EQ(result.error().kind, FailureKind::Tls);
        EXPECT_NE(result.error().text.find("certificate"), std::string::npos)
            << result.error().text;
        auto stats = shelf().stats();
        EXPECT_EQ(stats["logins"], 0);
        EXPECT_TRUE(stats["loginBodies"].empty());
        // The shelf counts the failed handshake on its own thread, possibly a little later.
        EXPECT_TRUE(eventually([] { return shelf().stats()["handshakeFailures"] >= 1; }));
    }
}

// A token that cannot travel back as a header value is a failed login: never cached, so the
// next login asks the shelf again.
TEST_F(AuthenticationTest, UnusableTokensAreLoginFailures) {
    const std::string unusableText = "Login failed. Unusable session token";
    const std::vector<std::pair<nlohmann::json, std::string>> unusable = {
        {{{"emptyToken", true}}, unusableText},
        {{{"token", "abc\rdef"}}, unusableText},
        {{{"token",
           "abc\x01"
           "def"}},
         unusableText},
        // libcurl itself refuses a NUL in a response header.
        {{{"token", std::string("abc\0def", 7)}}, "Nul byte in header"},
    };
    Authentication auth(shelf().trustFile());
    for (const auto& [fault, text] : unusable) {
        SCOPED_TRACE(fault.dump());
        shelf().reset();
        shelf().control(fault);
        const auto result = login(auth);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().text.find(text), std::string::npos) << result.error().text;
        EXPECT_FALSE(auth.lookupToken(shelf().baseUrl()));
        EXPECT_EQ(logins(), 1);
    }
    shelf().reset();
    const auto fresh = login(auth);
    ASSERT_TRUE(fresh) << fresh.error().text;
    EXPECT_EQ(fresh->size(), 32u);
    EXPECT_EQ(auth.lookupToken(shelf().baseUrl()), *fresh);
    // A token with inner blanks or a tab is an ordinary header value.
    shelf().control({{"token", "abc def\tghi"}});
    auth.invalidateToken(shelf().baseUrl());
    const auto spaced = login(auth);
    ASSERT_TRUE(spaced) << spaced.error().text;
    EXPECT_EQ(*spaced, "abc def\tghi");
}

int liveSessions(const TestShelf& shelf) { return shelf.stats()["activeTokens"].get<int>(); }

// Sessions are closed when the token is let go; one the shelf opened after the caller gave up
// is closed at once; one that cannot be closed now is closed after the next login.
TEST_F(AuthenticationTest, SessionsAreClosedWhenLetGo) {
    Authentication auth(shelf().trustFile());
    ASSERT_TRUE(login(auth));
    EXPECT_EQ(liveSessions(shelf()), 1);
    auth.closeSession(shelf().baseUrl());
    EXPECT_EQ(liveSessions(shelf()), 0);
    EXPECT_FALSE(auth.lookupToken(shelf().baseUrl()));
    auth.closeSession(shelf().baseUrl());  // nothing held: nothing sent

    // A 401 means the session is gone already: invalidating sends nothing.
    auto deletes = [] {
        int count = 0;
        const auto stats = shelf().stats();  // the loop below must not outlive it
        for (const auto& request : stats["requestLog"]) count += request["method"] == "DELETE";
        return count;
    };
    ASSERT_TRUE(login(auth));
    shelf().control({{"expireTokens", true}});
    auth.invalidateToken(shelf().baseUrl());
    auth.closeSession(shelf().baseUrl());
    EXPECT_EQ(deletes(), 1) << "only the first session was deleted";

    // The shelf is unreachable when the session is let go: it is closed after the next login.
    ASSERT_TRUE(login(auth));
    shelf().control({{"refuse", true}});
    LogCapture log;
    auth.closeSession(shelf().baseUrl());
    EXPECT_EQ(auth.sessionsToClose(), 1u);
    EXPECT_EQ(log.count("Session could not be closed: "), 1u);
    shelf().control({{"refuse", false}});
    ASSERT_TRUE(login(auth));
    EXPECT_EQ(auth.sessionsToClose(), 0u);
    EXPECT_EQ(liveSessions(shelf()), 1) << "only the new session is left";

    // A login answered after the 5 s wait: its session is closed as soon as it arrives.
    auth.closeSession(shelf().baseUrl());
    shelf().control({{"pathDelayMs", {{"SessionService/Sessions", 6000}}}});
    EXPECT_FALSE(login(auth));
    EXPECT_TRUE(eventually([] { return shelf().stats()["tokens"].get<int>() == 4; }));
    EXPECT_TRUE(eventually([] { return liveSessions(shelf()) == 0; }));

    // ... also when the client that sent it is gone by then (rebuilt, or shut down at a stop).
    {
        Authentication gone(shelf().trustFile());
        EXPECT_FALSE(login(gone));
    }
    EXPECT_TRUE(eventually([] { return shelf().stats()["tokens"].get<int>() == 5; }));
    EXPECT_TRUE(eventually([] { return liveSessions(shelf()) == 0; }));
}

// The DELETE carries the token: it lands only inside this service's session collection,
// whatever place the login answer names; any other place is refused (and said so once).
TEST_F(AuthenticationTest, SessionsAreDeletedOnlyInsideTheSessionCollection) {
    const std::string base = shelf().baseUrl();
    const std::string sessions = "/redfish/v1/SessionService/Sessions/";
    struct Case {
        std::string named;    // Location and "@odata.id" of the login answer
        std::string deleted;  // where the DELETE lands; "" for nowhere
    };
    const Case cases[] = {
        {sessions + "7", sessions + "7"},
        {base + sessions + "8", sessions + "8"},
        {sessions + "x/./../9", sessions + "9"},
        {"/redfish/v1/AccountService/Accounts/1", ""},
        {sessions + "../../Managers/RMU1/Actions/Manager.Reset", ""},
        {sessions + "..", ""},
        {sessions, ""},
        {sessions + "%2e%2e/%2e%2e/Managers/RMU1", ""},
        {sessions + "1?x=/../../Managers", ""},
        {"https://127.0.0.2:1" + sessions + "1", ""},  // another host
        {"//127.0.0.2" + sessions + "1", ""},          // another host, scheme taken over
        {"http://" + base.substr(std::string("https://").size()) + sessions + "1", ""},
        {sessions + "1\x01", ""},  // a control byte
        {"SessionService/Sessions/1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        shelf().reset();
        shelf().control({{"sessionUri", c.named}});
        LogCapture log;
        {
            Authentication auth(shelf().trustFile());
            ASSERT_TRUE(login(auth));
            auth.closeSession(base);
        }
        std::vector<std::string> deleted;
        const auto stats = shelf().stats();
        for (const auto& request : stats["requestLog"]) {
            if (request["method"] == "DELETE") deleted.push_back(request["path"]);
        }
        EXPECT_EQ(deleted, c.deleted.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{c.deleted});
        EXPECT_EQ(log.count("outside its session collection"), c.deleted.empty() ? 1u : 0u);
    }
}

TEST(AuthenticationCacheTest, StoreOverwritesAndInvalidateIgnoresAbsentEntries) {
    Authentication auth("/nonexistent/trust.pem");
    auth.invalidateToken("https://a");  // absent: no effect, no exception
    auth.storeToken("https://a", "t1");
    auth.storeToken("https://a", "t2");
    auth.storeToken("https://b", "");
    EXPECT_EQ(auth.lookupToken("https://a"), "t2");
    EXPECT_EQ(auth.lookupToken("https://b"), "");
    EXPECT_FALSE(auth.lookupToken("https://c"));
    auth.invalidateToken("https://a");
    EXPECT_FALSE(auth.lookupToken("https://a"));

    // A cached token answers without any request, even with a client that cannot connect.
    auto result = auth.acquireToken("https://b", "u", "p");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "");

    // Shutting the client down first leaves the destructor a second, harmless shutdown.
    auth.client().shutdown();
}

TEST_F(AuthenticationTest, LoginBodyEscapesCredentialsWithPasswordFirst) {
    struct Case {
        std::string user;
        std::string password;
        std::string body;
    };
    const std::vector<Case> cases = {
        {R"(a"b\c)", R"(p"w\)", R"({"Password":"p\"w\\","UserName":"a\"b\\c"})"},
        {"tarvos", "", R"({"Password":"","UserName":"tarvos"})"},
        {"\xc3\xa9t\xc3\xa9", "x", "{\"Password\":\"x\",\"UserName\":\"\xc3\xa9t\xc3\xa9\"}"},
    };
    Authentication auth(shelf().trustFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        shelf().reset();
        auto result = auth.acquireToken(shelf().baseUrl(), c.user, c.password);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, "Login failed. Status 401");
        auto bodies = shelf().stats()["loginBodies"];
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0], c.body);
    }
}

TEST_F(AuthenticationTest, CredentialsThatAreNotUtf8ThrowBeforeSending) {
    Authentication auth(shelf().trustFile());
    EXPECT_THROW(login(auth, "bad\xff"), nlohmann::json::type_error);
    EXPECT_THROW(auth.acquireToken(shelf().baseUrl(), "\xc3", "x"), nlohmann::json::type_error);
    EXPECT_EQ(shelf().stats()["requests"].size(), 0u);
}

TEST_F(AuthenticationTest, LoginTimesOutAfterFiveSecondsAndDropsTheLateToken) {
    shelf().control({{"hang", true}});
    Authentication auth(shelf().trustFile());
    LogCapture log;
    auto result = login(auth);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Login request timed out after 5 seconds.");
    EXPECT_EQ(result.error().kind, FailureKind::TimedOut);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogCapture::Level::Error);
    EXPECT_EQ(lines[0].context, "Authentication::waitForToken");
    EXPECT_EQ(lines[0].message, "Login request timed out after 5 seconds.");

    // The shelf answers late: a token is issued, but not kept.
    shelf().control({{"hang", false}});
    ASSERT_TRUE(eventually([] { return shelf().stats()["tokens"] == 1; }));
    EXPECT_FALSE(auth.lookupToken(shelf().baseUrl()));
    auto next = login(auth);
    ASSERT_TRUE(next) << next.error().text;
    EXPECT_EQ(logins(), 2);
}

}  // namespace
