#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http/Client.hpp"
#include "support/ErrorOf.hpp"
#include "support/Eventually.hpp"
#include "support/process/PrivateNetwork.hpp"
#include "support/shelf/SharedShelfTest.hpp"
#include "support/shelf/TestShelf.hpp"

namespace {

using namespace std::chrono_literals;
using korvan::test::TestShelf;

class Token : public http::header::Header {
  public:
    HTTP_HEADER_NAME("X-Auth-Token")
    explicit Token(std::string value = {}) : value_(std::move(value)) {}
    void parse(const std::string& text) override { value_ = text; }
    void write(std::ostream& os) const override { os << value_; }

  private:
    std::string value_;
};

// What a request ended with.
struct Outcome {
    std::optional<http::Response> response;
    std::string error;                    // empty when answered
    std::optional<http::ErrorKind> kind;  // of a failure the client reported
};

// Runs the request on this thread, waiting at most `limit`.
Outcome run(http::RequestBuilder request, std::chrono::milliseconds limit = 60s) {
    Outcome outcome;
    try {
        outcome.response = request.sendAndWait(limit);
        if (!outcome.response) outcome.error = "(given up)";
    } catch (const http::Error& e) {
        outcome.error = e.what();
        outcome.kind = e.kind();
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    return outcome;
}

// The same on a thread of its own, for requests that run side by side.
std::future<Outcome> runAside(http::RequestBuilder request, std::chrono::milliseconds limit = 60s) {
    return std::async(std::launch::async, [request = std::move(request), limit]() mutable {
        return run(std::move(request), limit);
    });
}

// Threads of this process.
size_t threadCount() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

using korvan::test::errorOf;
using korvan::test::eventually;

class ClientTest : public korvan::test::SharedShelfTest {
  protected:
    void SetUp() override {
        shelf().reset();
        shelf().control({{"noAuth", true}});
    }

    static std::string url(const std::string& path) {
        return shelf().baseUrl() + "/redfish/v1/" + path;
    }
    static http::ClientOptions options() {
        return http::Client::options().trustFile(shelf().trustFile());
    }
};

TEST_F(ClientTest, PostAndGetCarryHeadersAndBodyAndReturnTheAnswer) {
    shelf().control({{"noAuth", false}});
    http::Client client;
    client.init(options());

    auto login = run(client.post(url("SessionService/Sessions"))
                         .header<http::header::ContentType>("application/json")
                         .body(R"({"Password":"KEV-T4P_3871","UserName":"tarvos"})"));
    ASSERT_TRUE(login.response) << login.error;
    EXPECT_EQ(login.response->code(), 201);
    // Header names compare case-insensitively.
    auto token = login.response->headers().tryGetRaw("x-auth-token");
    ASSERT_TRUE(token);
    EXPECT_FALSE(token->empty());

    auto read = run(client.get(url("Managers/RMU1/")).header(std::make_shared<Token>(*token)));
    ASSERT_TRUE(read.response) << read.error;
    EXPECT_EQ(read.response->code(), 200);
    EXPECT_EQ(nlohmann::json::parse(read.response->body()).at("Id"), "RMU1");
    // The login and the read went over one connection.
    EXPECT_EQ(client.connectionsOpened(), 1u);

    auto stats = shelf().stats();
    EXPECT_EQ(stats["lastHeaders"]["/redfish/v1/SessionService/Sessions"]["Content-Type"],
              "application/json");
    EXPECT_EQ(stats["lastHeaders"]["/redfish/v1/Managers/RMU1/"]["X-Auth-Token"], *token);
}

TEST_F(ClientTest, EmptyHeaderValueIsStillSent) {
    http::Client client;
    client.init(options());
    auto read = run(client.get(url("Managers/RMU1/")).header(std::make_shared<Token>("")));
    ASSERT_TRUE(read.response) << read.error;
    auto headers = shelf().stats()["lastHeaders"]["/redfish/v1/Managers/RMU1/"];
    ASSERT_TRUE(headers.contains("X-Auth-Token")) << headers.dump();
    EXPECT_EQ(headers["X-Auth-Token"], "");
}

TEST_F(ClientTest, HeaderValueWithLineBreakIsRefusedBeforeSending) {
    http::Client client;
    client.init(options());
    auto read = run(
        client.get(url("Managers/RMU1/")).header(std::make_shared<Token>("abc\r\nX-Injected: 1")));
    EXPECT_FALSE(read.response);
    EXPECT_NE(read.error.find("X-Auth-Token"), std::string::npos) << read.error;
    EXPECT_EQ(shelf().stats()["requests"].size(), 0u);
}

TEST_F(ClientTest, SequentialRequestsReuseOneConnection) {
    http::Client client;
    client.init(options());
    for (int i = 0; i < 20; ++i) {
        auto read = run(client.get(url("Managers/RMU1/")));
        ASSERT_TRUE(read.response) << read.error;
    }
    EXPECT_EQ(client.connectionsOpened(), 1u);
    EXPECT_EQ(shelf().stats()["connections"], 1);
}

TEST_F(ClientTest, ConnectionsPerHostAreCapped) {
    http::Client client;
    client.init(options().maxConnectionsPerHost(3).maxIdle(200ms));
    shelf().control({{"hang", true}});
    std::vector<std::future<Outcome>> pending;
    for (int i = 0; i < 7; ++i) pending.push_back(runAside(client.get(url("Managers/RMU1/"))));
    ASSERT_TRUE(eventually([] { return shelf().stats()["openConnections"] == 3; }));
    shelf().control({{"hang", false}});
    for (auto& future : pending) {
        const Outcome outcome = future.get();
        ASSERT_TRUE(outcome.response) << outcome.error;
    }
    // The waiting requests went over the three connections once they were free.
    EXPECT_EQ(shelf().stats()["connections"], 3);
    EXPECT_EQ(client.connectionsOpened(), 3u);
    // Requests one after the other need one: the connections left from the burst are closed
    // once idle for longer than the bound.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(client.get(url("Managers/RMU1/"))).response);
    EXPECT_TRUE(eventually([] { return shelf().stats()["openConnections"] == 1; }));
}

TEST_F(ClientTest, FailuresCarryTheirKindAndNameTheirCause) {
    struct Case {
        nlohmann::json faults;
        http::ErrorKind kind;
        std::vector<std::string> expected;  // each must occur in what()
    };
    const std::vector<Case> cases = {
        {{{"refuse", true}},
         http::ErrorKind::Refused,
         {"GET https://127.0.0.1:", ": Couldn't connect to server: Connection refused"}},
        {{{"untrustedCert", true}}, http::ErrorKind::Tls, {"SSL certificate problem"}},
        {{{"wrongHostCert", true}},
         http::ErrorKind::Tls,
         {"SSL: no alternative certificate subject name matches target host name '127.0.0.1'"}},
        {{{"drop", {{"Managers/RMU1/", true}}}}, http::ErrorKind::Transfer, {"GET https://"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults.dump());
        shelf().reset();
        shelf().control(c.faults);
        http::Client client;
        client.init(options());
        auto read = run(client.get(url("Managers/RMU1/")));
        ASSERT_FALSE(read.response);
        EXPECT_EQ(read.kind, c.kind) << read.error;
        for (const auto& text : c.expected) {
            EXPECT_NE(read.error.find(text), std::string::npos) << read.error;
        }
        // No elapsed time from libcurl: a failure that repeats has the same text, logged once.
        EXPECT_EQ(read.error.find(" ms"), std::string::npos) << read.error;
        if (c.kind != http::ErrorKind::Transfer) {
            EXPECT_EQ(shelf().stats()["requests"].size(), 0u);
        }
    }
}

TEST_F(ClientTest, MissingOrEmptyTrustFileIsNamedAndNothingIsSent) {
    struct Case {
        std::string trustFile;
        std::string error;
    };
    const Case cases[] = {
        {"/nonexistent/korvan-trust.pem",
         "error setting certificate file: /nonexistent/korvan-trust.pem"},
        // No file is no permission to trust the system's public authorities instead.
        {"", "No trust file is configured for certificate verification (GET " +
                 url("Managers/RMU1/") + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trustFile);
        http::Client client;
        client.init(options().trustFile(c.trustFile));
        auto read = run(client.get(url("Managers/RMU1/")));
        ASSERT_FALSE(read.response);
        EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
        const std::string waited =
            errorOf([&] { client.get(url("Managers/RMU1/")).sendAndWait(5s); });
        EXPECT_NE(waited.find(c.error), std::string::npos) << waited;
    }
    EXPECT_EQ(shelf().stats()["requests"].size(), 0u);
}

// A failed transfer's connect errno must not stick to the client: a later failure of another
// kind would otherwise read as a refused connection, which the service handles differently.
TEST_F(ClientTest, LaterFailureDoesNotInheritAnEarlierRefusal) {
    http::Client client;
    client.init(options());
    shelf().control({{"refuse", true}});
    auto refused = run(client.get(url("Managers/RMU1/")));
    ASSERT_EQ(refused.kind, http::ErrorKind::Refused) << refused.error;

    shelf().control({{"refuse", false}, {"drop", {{"Managers/RMU1/", true}}}});
    auto dropped = run(client.get(url("Managers/RMU1/")));
    ASSERT_FALSE(dropped.response);
    EXPECT_EQ(dropped.kind, http::ErrorKind::Transfer) << dropped.error;
    EXPECT_EQ(dropped.error.find("Connection refused"), std::string::npos) << dropped.error;
}

TEST_F(ClientTest, OversizedBodyFailsWithTheLimitInTheText) {
    http::Client client;
    client.init(options().maxBodyBytes(1000));
    struct Case {
        int bytes;
        bool accepted;
    };
    for (const auto& c : {Case{1000, true}, Case{1001, false}, Case{300000, false}}) {
        SCOPED_TRACE(c.bytes);
        shelf().control({{"oversized", {{"Managers/RMU1/", c.bytes}}}});
        auto read = run(client.get(url("Managers/RMU1/")));
        if (c.accepted) {
            ASSERT_TRUE(read.response) << read.error;
            EXPECT_EQ(read.response->body().size(), 1000u);
        } else {
            ASSERT_FALSE(read.response);
            EXPECT_NE(read.error.find("limit of 1000 bytes"), std::string::npos) << read.error;
        }
    }
    // The default cap is 256 KiB.
    http::Client defaults;
    defaults.init(options());
    shelf().control({{"oversized", {{"Managers/RMU1/", 256 * 1024 + 1}}}});
    auto read = run(defaults.get(url("Managers/RMU1/")));
    ASSERT_FALSE(read.response);
    EXPECT_NE(read.error.find("256 KiB"), std::string::npos) << read.error;
}

TEST_F(ClientTest, TooManyOrTooLargeResponseHeadersFailTheRead) {
    http::Client client;
    client.init(options());
    struct Case {
        int count, bytes;
        const char* text;
    };
    for (const auto& c : {Case{1000, 30, "Response has more than 100 header fields"},
                          Case{40, 2000, "Response headers exceed the limit of 64 KiB"}}) {
        SCOPED_TRACE(c.text);
        shelf().control(
            {{"extraHeaders", {{"Managers/RMU1/", {{"count", c.count}, {"bytes", c.bytes}}}}}});
        auto read = run(client.get(url("Managers/RMU1/")));
        ASSERT_FALSE(read.response);
        EXPECT_NE(read.error.find(c.text), std::string::npos) << read.error;
        EXPECT_NE(read.error.find("Managers/RMU1/"), std::string::npos) << read.error;
    }
    // 90 ordinary headers are fine, and the client is still usable.
    shelf().control({{"extraHeaders", {{"Managers/RMU1/", {{"count", 90}, {"bytes", 100}}}}}});
    auto read = run(client.get(url("Managers/RMU1/")));
    ASSERT_TRUE(read.response) << read.error;
    EXPECT_EQ(read.response->code(), 200);
}

// A loopback port that refuses connections for as long as the object lives.
class ClosedPort {
  public:
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("ClosedPort: no loopback port");
        }
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

// The client's own policy holds whatever the environment says: https only, no proxy.
TEST_F(ClientTest, PlainHttpIsRefusedAndProxyVariablesAreIgnored) {
    http::Client client;
    client.init(options());
    const std::string plainUrl =
        "http://127.0.0.1:" + std::to_string(shelf().port()) + "/redfish/v1/Managers/RMU1/";
    auto plain = run(client.get(plainUrl));
    ASSERT_FALSE(plain.response);
    EXPECT_NE(plain.error.find("Only https URLs are allowed (GET " + plainUrl + ")"),
              std::string::npos)
        << plain.error;
    EXPECT_EQ(shelf().stats()["connections"], 0) << "nothing was sent";

    ClosedPort closed;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(closed.port());
    const char* variables[] = {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
    for (const char* name : variables) ::setenv(name, proxy.c_str(), 1);
    http::Client proxied;
    proxied.init(options());
    auto read = run(proxied.get(url("Managers/RMU1/")));
    for (const char* name : variables) ::unsetenv(name);
    ASSERT_TRUE(read.response) << read.error;
    EXPECT_EQ(read.response->code(), 200);
}

TEST_F(ClientTest, AbandonedTransfersAreReclaimedAndTheClientStaysUsable) {
    http::Client client;
    client.init(options().transferBound(1500ms));
    shelf().control({{"hang", true}});
    std::vector<std::future<Outcome>> pending;
    for (int i = 0; i < 3; ++i) pending.push_back(runAside(client.get(url("Managers/RMU1/"))));
    for (auto& future : pending) {
        const Outcome outcome = future.get();
        EXPECT_NE(outcome.error.find("Transfer timed out after 1500 ms"), std::string::npos)
            << outcome.error;
        EXPECT_EQ(outcome.kind, http::ErrorKind::TimedOut);
    }
    EXPECT_EQ(client.connectionsOpened(), 3u);
    // The client closed the three connections: once the shelf answers late and finds them
    // gone, none is left open, and the next request needs a new one.
    shelf().control({{"hang", false}});
    EXPECT_TRUE(eventually([] { return shelf().stats()["openConnections"] == 0; }));
    auto read = run(client.get(url("Managers/RMU1/")));
    ASSERT_TRUE(read.response) << read.error;
    EXPECT_EQ(read.response->code(), 200);
    EXPECT_EQ(client.connectionsOpened(), 4u);
}

TEST_F(ClientTest, SendAndWaitAnswersOnTheCallerAndGivesUpWithoutCancelling) {
    http::Client client;
    client.init(options());
    for (int i = 0; i < 2; ++i) {
        auto read = client.get(url("Managers/RMU1/")).sendAndWait(30s);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->code(), 200);
    }
    EXPECT_EQ(client.connectionsOpened(), 1u) << "one kept-alive connection";
    // Failures are thrown in the words send() settles them with.
    EXPECT_EQ(errorOf([&] { client.get("http://127.0.0.1:1/x").sendAndWait(1s); }),
              "Only https URLs are allowed (GET http://127.0.0.1:1/x)");

    // A caller that gives up gets nothing; the request stays on the wire and takes its answer.
    shelf().control({{"hang", true}});
    EXPECT_FALSE(client.get(url("Managers/RMU1/")).sendAndWait(300ms));
    shelf().control({{"hang", false}});
    EXPECT_TRUE(eventually([] { return shelf().stats()["responses"]["200"] == 3; }));
    auto read = client.get(url("Managers/RMU1/")).sendAndWait(30s);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->code(), 200);
}

// Shutdown ends every caller still waiting, on the wire or for a free connection, and
// returns without waiting for answers; later requests fail at once.
TEST_F(ClientTest, ShutdownEndsWaitingCallersPromptly) {
    http::Client client;
    client.init(options().maxConnectionsPerHost(3));
    shelf().control({{"hang", true}});
    std::vector<std::future<Outcome>> pending;
    for (int i = 0; i < 4; ++i) pending.push_back(runAside(client.get(url("Managers/RMU1/"))));
    ASSERT_TRUE(eventually([] { return shelf().stats()["openConnections"] == 3; }));

    const auto start = std::chrono::steady_clock::now();
    client.shutdown();
    std::vector<std::string> errors;
    for (auto& future : pending) errors.push_back(future.get().error);
    // Far below the 30 s transfer bound: shutdown does not wait for answers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    const std::string what = "(GET " + url("Managers/RMU1/") + ")";
    const std::string onTheWire = "HTTP client shut down before the request completed " + what;
    const std::string waitingForALane = "HTTP client is shut down " + what;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), onTheWire), 3) << errors.back();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), waitingForALane), 1);
    EXPECT_EQ(errorOf([&] { client.get(url("Managers/RMU1/")).sendAndWait(1s); }), waitingForALane);
    client.shutdown();  // a second shutdown is harmless
    shelf().control({{"hang", false}});

    http::Client idle;  // never initialised
    EXPECT_NE(run(idle.get(url("Managers/RMU1/"))).error.find("not initialised"),
              std::string::npos);
}

// Lanes and the requests being finished after their caller gave up never exceed the limit;
// a request that finds no free connection waits within its own bound, then fails naming the
// limit; a finished request frees its connection for the next.
TEST_F(ClientTest, ConnectionsStayWithinTheLimitWhenCallersGiveUp) {
    http::Client client;
    client.init(options().maxConnectionsPerHost(2).transferBound(3s));
    // A sanitizer's runtime starts a thread of its own along with the first one: counted.
    std::thread([] {}).join();
    const size_t threadsBefore = threadCount();
    shelf().control({{"hang", true}});
    struct Case {
        const char* what;
        std::chrono::milliseconds wait;
        std::string error;  // part of the failure, "" for a request given up on
    };
    const Case cases[] = {
        {"first given up", 200ms, "(given up)"},
        {"second given up", 200ms, "(given up)"},
        {"no connection free", 200ms,
         "came free in time: all 2 allowed per host are in use (GET " + url("Managers/RMU1/")},
        {"still none free", 300ms, "all 2 allowed per host are in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = run(client.get(url("Managers/RMU1/")), c.wait);
        EXPECT_FALSE(outcome.response);
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
        EXPECT_LE(shelf().stats()["openConnections"].get<int>(), 2);
        EXPECT_LE(threadCount(), threadsBefore + 2) << "one thread per request being finished";
    }
    EXPECT_EQ(http::Client::finishingRequests(), 2u);

    // A caller that waits long enough gets the connection a finished request gives back.
    shelf().control({{"hang", false}});
    const Outcome waited = run(client.get(url("Managers/RMU1/")), 30s);
    ASSERT_TRUE(waited.response) << waited.error;
    EXPECT_TRUE(http::Client::waitForFinishingRequests(30s));
    // A finishing thread ends just after it says so.
    EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; }))
        << "no thread is left once nothing is finished";
    EXPECT_LE(client.connectionsOpened(), 2u);
}

// A request given up on sends the follow-up its late answer asks for, also when its client
// was shut down or destroyed in the meantime (a session opened too late is still closed).
TEST_F(ClientTest, LateAnswerSendsItsFollowUpAfterTheClientIsGone) {
    shelf().control({{"pathDelayMs", {{"Managers/RMU1/", 1500}}}});
    {
        http::Client client;
        client.init(options());
        auto followUp = [](const http::Response& late) -> std::optional<http::Request> {
            if (late.code() != 200) return std::nullopt;
            return http::Request{"GET", url("Chassis/PowerShelf1/"), {}, std::nullopt};
        };
        EXPECT_FALSE(client.get(url("Managers/RMU1/")).sendAndWait(200ms, followUp));
        client.shutdown();
    }
    EXPECT_TRUE(http::Client::waitForFinishingRequests(30s));
    const auto requests = shelf().stats()["requests"];
    EXPECT_EQ(requests.value("/redfish/v1/Chassis/PowerShelf1/", 0), 1) << requests.dump();
}

// Name resolution needs a resolver; run it in a network namespace of its own, where no packet
// can leave the machine. The test re-runs itself there.
TEST(ClientResolveTest, UnresolvableHostIsANameResolutionFailure) {
    if (!korvan::test::inPrivateNetwork()) {
        const auto passed = korvan::test::runInPrivateNetwork("ClientResolveTest.*");
        if (!passed) GTEST_SKIP() << "no private network namespace available (unshare)";
        EXPECT_TRUE(*passed) << "the run inside the namespace failed";
        return;
    }
    http::Client client;
    // The name fails before any certificate is looked at.
    client.init(
        http::Client::options().trustFile("/nonexistent/korvan-trust.pem").transferBound(20s));
    auto outcome = run(client.get("https://shelf.korvan.invalid/redfish/v1/"));
    ASSERT_FALSE(outcome.response);
    EXPECT_EQ(outcome.kind, http::ErrorKind::NameResolution) << outcome.error;
    EXPECT_NE(outcome.error.find("shelf.korvan.invalid"), std::string::npos) << outcome.error;
}

}  // namespace
