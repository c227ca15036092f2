#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// What a request ended with, and on which thread its handler ran.
struct Outcome {
    std::optional<http::Response> response;
    std::string error;
    std::thread::id handlerThread;
};

std::shared_future<Outcome> watch(http::Promise promise) {
    auto result = std::make_shared<std::promise<Outcome>>();
    std::shared_future<Outcome> future = result->get_future().share();
    promise.then(
        [result](http::Response response) {
            result->set_value({std::move(response), {}, std::this_thread::get_id()});
        },
        [result](std::exception_ptr error) {
            Outcome outcome{std::nullopt, "(null exception_ptr)", std::this_thread::get_id()};
            try {
                if (error) std::rethrow_exception(error);
            } catch (const std::exception& e) {
                outcome.error = e.what();
            }
            result->set_value(std::move(outcome));
        });
    return future;
}

Outcome await(http::Promise promise, std::chrono::seconds limit = 60s) {
    auto future = watch(std::move(promise));
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "request did not settle within " << limit.count() << " s";
        return {std::nullopt, "(never settled)", {}};
    }
    return future.get();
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

    auto login = await(client.post(url("SessionService/Sessions"))
                           .header<http::header::ContentType>("application/json")
                           .body(R"({"Password":"KEV-T4P_3871","UserName":"tarvos"})")
                           .send());
    ASSERT_TRUE(login.response) << login.error;
    EXPECT_EQ(login.response->code(), 201);
    // Header names compare case-insensitively.
    auto token = login.response->headers().tryGetRaw("x-auth-token");
    ASSERT_TRUE(token);
    EXPECT_FALSE(token->empty());

    // The shelf holds its answer until the handlers are attached: a request that settled
    // before then() would run them at once on the caller instead.
    shelf().control({{"hang", true}});
    auto pending =
        watch(client.get(url("Managers/RMU1/")).header(std::make_shared<Token>(*token)).send());
    shelf().control({{"hang", false}});
    ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
    const Outcome& read = pending.get();
    ASSERT_TRUE(read.response) << read.error;
    EXPECT_EQ(read.response->code(), 200);
    EXPECT_EQ(nlohmann::json::parse(read.response->body()).at("Id"), "RMU1");
    // Handlers run on a worker of the client, not on the caller.
    EXPECT_NE(read.handlerThread, std::this_thread::get_id());

    auto stats = shelf().stats();
    EXPECT_EQ(stats["lastHeaders"]["/redfish/v1/SessionService/Sessions"]["Content-Type"],
              "application/json");
    EXPECT_EQ(stats["lastHeaders"]["/redfish/v1/Managers/RMU1/"]["X-Auth-Token"], *token);
}

TEST_F(ClientTest, EmptyHeaderValueIsStillSent) {
    http::Client client;
    client.init(options());
    auto read = await(client.get(url("Managers/RMU1/")).header(std::make_shared<Token>("")).send());
    ASSERT_TRUE(read.response) << read.error;
    auto headers = shelf().stats()["lastHeaders"]["/redfish/v1/Managers/RMU1/"];
    ASSERT_TRUE(headers.contains("X-Auth-Token")) << headers.dump();
    EXPECT_EQ(headers["X-Auth-Token"], "");
}

TEST_F(ClientTest, HeaderValueWithLineBreakIsRefusedBeforeSending) {
    http::Client client;
    client.init(options());
    auto read = await(client.get(url("Managers/RMU1/"))
                          .header(std::make_shared<Token>("abc\r\nX-Injected: 1"))
                          .send());
    EXPECT_FALSE(read.response);
    EXPECT_NE(read.error.find("X-Auth-Token"), std::string::npos) << read.error;
    EXPECT_EQ(shelf().stats()["requests"].size(), 0u);
}

TEST_F(ClientTest, SequentialRequestsReuseOneConnection) {
    http::Client client;
    client.init(options());
    for (int i = 0; i < 20; ++i) {
        auto read = await(client.get(url("Managers/RMU1/")).send());
        ASSERT_TRUE(read.response) << read.error;
    }
    EXPECT_EQ(client.connectionsOpened(), 1u);
    EXPECT_EQ(shelf().stats()["connections"], 1);
}

TEST_F(ClientTest, ConnectionsPerHostAreCapped) {
    http::Client client;
    client.init(options().maxConnectionsPerHost(3));
    shelf().control({{"hang", true}});
    std::vector<std::shared_future<Outcome>> pending;
    for (int i = 0; i < 7; ++i) pending.push_back(watch(client.get(url("Managers/RMU1/")).send()));
    ASSERT_TRUE(eventually([] { return shelf().stats()["openConnections"] == 3; }));
    shelf().control({{"hang", false}});
    for (auto& future : pending) {
        ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
        ASSERT_TRUE(future.get().response) << future.get().error;
    }
    // The waiting requests went over the three connections once they were free.
    EXPECT_EQ(shelf().stats()["connections"], 3);
    EXPECT_EQ(client.connectionsOpened(), 3u);
}

TEST_F(ClientTest, FailuresNameTheirCause) {
    struct Case {
        nlohmann::json faults;
        std::vector<std::string> expected;  // each must occur in what()
    };
    const std::vector<Case> cases = {
        {{{"refuse", true}}, {"Connection refused", "GET https://127.0.0.1:"}},
        {{{"untrustedCert", true}}, {"SSL certificate problem"}},
        {{{"wrongHostCert", true}},
         {"SSL: no alternative certificate subject name matches target host name '127.0.0.1'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults.dump());
        shelf().reset();
        shelf().control(c.faults);
        http::Client client;
        client.init(options());
        auto read = await(client.get(url("Managers/RMU1/")).send());
        ASSERT_FALSE(read.response);
        for (const auto& text : c.expected) {
            EXPECT_NE(read.error.find(text), std::string::npos) << read.error;
        }
        // No elapsed time from libcurl: callers sort failures by the digits in the text.
        EXPECT_EQ(read.error.find(" ms"), std::string::npos) << read.error;
        EXPECT_EQ(shelf().stats()["requests"].size(), 0u);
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
        auto read = await(client.get(url("Managers/RMU1/")).send());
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
    auto refused = await(client.get(url("Managers/RMU1/")).send());
    ASSERT_NE(refused.error.find("Connection refused"), std::string::npos) << refused.error;

    shelf().control({{"refuse", false}, {"drop", {{"Managers/RMU1/", true}}}});
    auto dropped = await(client.get(url("Managers/RMU1/")).send());
    ASSERT_FALSE(dropped.response);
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
        auto read = await(client.get(url("Managers/RMU1/")).send());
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
    auto read = await(defaults.get(url("Managers/RMU1/")).send());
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
        auto read = await(client.get(url("Managers/RMU1/")).send());
        ASSERT_FALSE(read.response);
        EXPECT_NE(read.error.find(c.text), std::string::npos) << read.error;
        EXPECT_NE(read.error.find("Managers/RMU1/"), std::string::npos) << read.error;
    }
    // 90 ordinary headers are fine, and the client is still usable.
    shelf().control({{"extraHeaders", {{"Managers/RMU1/", {{"count", 90}, {"bytes", 100}}}}}});
    auto read = await(client.get(url("Managers/RMU1/")).send());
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
    auto plain = await(client.get(plainUrl).send());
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
    auto read = await(proxied.get(url("Managers/RMU1/")).send());
    for (const char* name : variables) ::unsetenv(name);
    ASSERT_TRUE(read.response) << read.error;
    EXPECT_EQ(read.response->code(), 200);
}

TEST_F(ClientTest, AbandonedTransfersAreReclaimedAndTheClientStaysUsable) {
    http::Client client;
    client.init(options().transferBound(1500ms));
    shelf().control({{"hang", true}});
    std::vector<std::shared_future<Outcome>> pending;
    for (int i = 0; i < 3; ++i) pending.push_back(watch(client.get(url("Managers/RMU1/")).send()));
    for (auto& future : pending) {
        ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
        EXPECT_NE(future.get().error.find("Transfer timed out after 1500 ms"), std::string::npos)
            << future.get().error;
    }
    EXPECT_EQ(client.connectionsOpened(), 3u);
    // The client closed the three connections: once the shelf answers late and finds them
    // gone, none is left open, and the next request needs a new one.
    shelf().control({{"hang", false}});
    EXPECT_TRUE(eventually([] { return shelf().stats()["openConnections"] == 0; }));
    auto read = await(client.get(url("Managers/RMU1/")).send());
    ASSERT_TRUE(read.response) << read.error;
    EXPECT_EQ(read.response->code(), 200);
    EXPECT_EQ(client.connectionsOpened(), 4u);
}

TEST_F(ClientTest, ShutdownFailsRequestsInFlightAndReturnsPromptly) {
    http::Client client;
    client.init(options());
    shelf().control({{"hang", true}});
    std::vector<std::shared_future<Outcome>> pending;
    for (int i = 0; i < 3; ++i) pending.push_back(watch(client.get(url("Managers/RMU1/")).send()));
    ASSERT_TRUE(eventually([] { return shelf().stats()["openConnections"] == 3; }));

    const auto start = std::chrono::steady_clock::now();
    client.shutdown();
    // Far below the 30 s transfer bound: shutdown does not wait for answers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    for (auto& future : pending) {
        ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
        EXPECT_NE(future.get().error.find("shut down"), std::string::npos) << future.get().error;
    }
    // Later requests fail at once; a second shutdown is harmless.
    auto late = await(client.get(url("Managers/RMU1/")).send());
    EXPECT_NE(late.error.find("shut down"), std::string::npos) << late.error;
    client.shutdown();
    shelf().control({{"hang", false}});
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

TEST_F(ClientTest, ShutdownEndsAWaitingCallerPromptly) {
    http::Client client;
    client.init(options());
    shelf().control({{"hang", true}});
    std::string error;
    std::thread caller(
        [&] { error = errorOf([&] { client.get(url("Managers/RMU1/")).sendAndWait(60s); }); });
    ASSERT_TRUE(eventually([] { return shelf().stats()["openConnections"] == 1; }));
    const auto start = std::chrono::steady_clock::now();
    client.shutdown();
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(error, "HTTP client shut down before the request completed (GET " +
                         url("Managers/RMU1/") + ")");
    EXPECT_EQ(errorOf([&] { client.get(url("Managers/RMU1/")).sendAndWait(1s); }),
              "HTTP client is shut down (GET " + url("Managers/RMU1/") + ")");
    shelf().control({{"hang", false}});
}

TEST_F(ClientTest, HandlerAttachedAfterSettlementRunsAtOnceOnTheCaller) {
    http::Client client;
    client.init(options());
    http::Promise promise = client.get(url("Managers/RMU1/")).send();
    ASSERT_TRUE(eventually([&] { return promise.settled(); }));
    auto future = watch(promise);
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(future.get().handlerThread, std::this_thread::get_id());
    ASSERT_TRUE(future.get().response);

    http::Client idle;  // never initialised
    auto outcome = await(idle.get(url("Managers/RMU1/")).send());
    EXPECT_NE(outcome.error.find("not initialised"), std::string::npos) << outcome.error;
}

// Name resolution needs a resolver; run it in a network namespace of its own, where no packet
// can leave the machine. The test re-runs itself there.
TEST(ClientResolveTest, UnresolvableHostCarriesTheResolversWords) {
    if (std::getenv("KORVAN_IN_PRIVATE_NETNS") == nullptr) {
        // The test binary's own path (an emulator reports the emulated program's), started
        // through the emulator that runs this test, if any.
        const std::string emulator = KORVAN_TEST_EMULATOR;
        const std::string binary = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string self = emulator.empty() ? binary : emulator + " " + binary;
        const std::string filter = "--gtest_filter=ClientResolveTest.*";
        bool ran = false;
        for (const char* flags : {"--net", "--user --map-root-user --net"}) {
            const std::string probe = std::string("unshare ") + flags + " true 2>/dev/null";
            if (std::system(probe.c_str()) != 0) continue;
            const std::string command = std::string("KORVAN_IN_PRIVATE_NETNS=1 unshare ") + flags +
                                        " " + self + " " + filter;
            const int status = std::system(command.c_str());
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the run inside the namespace failed";
            ran = true;
            break;
        }
        if (!ran) GTEST_SKIP() << "no private network namespace available (unshare)";
        return;
    }
    http::Client client;
    // The name fails before any certificate is looked at.
    client.init(
        http::Client::options().trustFile("/nonexistent/korvan-trust.pem").transferBound(20s));
    auto outcome = await(client.get("https://shelf.korvan.invalid/redfish/v1/").send());
    ASSERT_FALSE(outcome.response);
    const bool resolverWords =
        outcome.error.find("Name or service not known") != std::string::npos ||
        outcome.error.find("Temporary failure in name resolution") != std::string::npos ||
        outcome.error.find("No address associated with hostname") != std::string::npos;
    EXPECT_TRUE(resolverWords) << outcome.error;
    EXPECT_NE(outcome.error.find("shelf.korvan.invalid"), std::string::npos) << outcome.error;
}

}  // namespace
