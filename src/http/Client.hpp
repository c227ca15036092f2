#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/Error.hpp"
#include "http/Header.hpp"
#include "http/Response.hpp"

namespace http {

// How the server's certificate is checked.
enum class TlsVerification {
    None,         // no check at all; only for tests against throw-away servers
    PeerAndHost,  // chain verified against the trust file, name matched against the URL's host
};

// Client settings. Setters return the object so that they can be chained.
class ClientOptions {
  public:
    // Connections to one host at most, those of requests still being finished included;
    // further requests wait for a free one within their own bound.
    ClientOptions& maxConnectionsPerHost(int count) {
        maxConnectionsPerHost_ = count;
        return *this;
    }
    int maxConnectionsPerHost() const { return maxConnectionsPerHost_; }

    ClientOptions& tlsVerification(TlsVerification mode) {
        tlsVerification_ = mode;
        return *this;
    }
    TlsVerification tlsVerification() const { return tlsVerification_; }

    // PEM file with the certificate chain the server's certificate must verify against.
    // Only this file is trusted, not the system's certificate store.
    ClientOptions& trustFile(std::string path) {
        trustFile_ = std::move(path);
        return *this;
    }
    const std::string& trustFile() const { return trustFile_; }

    // Overall bound of one transfer, connection set-up included. Callers usually wait far
    // less; this bound reclaims the connection of a request they gave up on.
    ClientOptions& transferBound(std::chrono::milliseconds bound) {
        transferBound_ = bound;
        return *this;
    }
    std::chrono::milliseconds transferBound() const { return transferBound_; }

    // An idle connection unused this long is closed when the client is next used: requests
    // run one after the other keep one connection, those left from a burst go.
    ClientOptions& maxIdle(std::chrono::milliseconds bound) {
        maxIdle_ = bound;
        return *this;
    }
    std::chrono::milliseconds maxIdle() const { return maxIdle_; }

    // Largest response body accepted; a larger one fails the request.
    ClientOptions& maxBodyBytes(size_t bytes) {
        maxBodyBytes_ = bytes;
        return *this;
    }
    size_t maxBodyBytes() const { return maxBodyBytes_; }

    // Bounds on the response headers: all their bytes together, and how many fields. A
    // response beyond either fails the request.
    ClientOptions& maxHeaderBytes(size_t bytes) {
        maxHeaderBytes_ = bytes;
        return *this;
    }
    size_t maxHeaderBytes() const { return maxHeaderBytes_; }
    ClientOptions& maxHeaderFields(size_t count) {
        maxHeaderFields_ = count;
        return *this;
    }
    size_t maxHeaderFields() const { return maxHeaderFields_; }

  private:
    int maxConnectionsPerHost_ = 8;
    TlsVerification tlsVerification_ = TlsVerification::PeerAndHost;
    std::string trustFile_;
    std::chrono::milliseconds transferBound_{30000};
    std::chrono::milliseconds maxIdle_{30000};
    // A parsed JSON tree costs many times its text: this keeps one document affordable on a
    // small controller. Redfish documents here are a few kilobytes.
    size_t maxBodyBytes_ = 256 * 1024;
    size_t maxHeaderBytes_ = 64 * 1024;
    size_t maxHeaderFields_ = 100;
};

class Client;

namespace detail {
class Engine;
}  // namespace detail

// One request as it goes on the wire.
struct Request {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

// For a request the caller gave up on: what to send once its answer comes after all (for
// example the DELETE that closes a session opened too late), or nothing. Runs on the thread
// that finishes the request; the follow-up's own outcome is not reported.
using LateAnswer = std::function<std::optional<Request>(const Response&)>;

// Collects one request; sendAndWait() runs it.
class RequestBuilder {
  public:
    RequestBuilder& header(const std::shared_ptr<header::Header>& h);

    // Constructs the header in place, e.g. header<header::ContentType>("application/json").
    template <class H, class... Args>
    RequestBuilder& header(Args&&... args) {
        return header(std::make_shared<H>(std::forward<Args>(args)...));
    }

    RequestBuilder& body(std::string text);

    // Runs the request on the calling thread and waits at most `timeout` (for a free
    // connection, then for the answer): the response, or std::nullopt when the time ran out.
    // A request given up on is not cancelled: a thread of its own finishes it within the
    // transfer bound, and then sends what `late` asks for. A failure is thrown as an
    // http::Error naming the request and its cause.
    std::optional<Response> sendAndWait(std::chrono::milliseconds timeout, LateAnswer late = {});

  private:
    friend class Client;
    RequestBuilder(Client& client, std::string method, std::string url);

    Client& client_;
    Request request_;
    std::string invalidHeader_;
};

// HTTP/HTTPS client whose requests run on the caller's thread, each on a lane: a libcurl handle
// that keeps its connection for the next request. Lanes and the requests still being finished
// after their caller gave up never exceed the per-host limit, across every client of the
// process. shutdown() ends waiting callers and closes idle connections; requests being
// finished run on to their end (waitForFinishingRequests()).
//
// Policy: with certificate verification on, only https URLs are accepted; redirects are never
// followed; proxy settings in the environment are ignored; TLS 1.2 is the lowest version
// offered. A failure inside the transfer machinery fails that request, never the process.
class Client {
  public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    static ClientOptions options() { return ClientOptions(); }

    // Takes the options. Throws http::Error when called twice.
    void init(const ClientOptions& options);

    // Ends callers still waiting (their requests fail with an http::Error) and closes the idle
    // connections; later requests fail at once. Requests given up on earlier are not
    // cancelled. Idempotent; also called by the destructor.
    void shutdown();

    RequestBuilder get(std::string url) { return RequestBuilder(*this, "GET", std::move(url)); }
    RequestBuilder post(std::string url) { return RequestBuilder(*this, "POST", std::move(url)); }
    RequestBuilder del(std::string url) { return RequestBuilder(*this, "DELETE", std::move(url)); }

    // Connections the client has opened so far (new TCP connections, not reused ones).
    uint64_t connectionsOpened() const;

    // Waits until every request given up on by any client of the process has finished, at
    // most `limit`; true if none is left. Before the process exits.
    static bool waitForFinishingRequests(std::chrono::milliseconds limit);
    // Requests of the process being finished after their caller gave up.
    static size_t finishingRequests();

  private:
    friend class RequestBuilder;
    std::optional<Response> perform(Request request, std::chrono::milliseconds timeout,
                                    LateAnswer late);

    std::shared_ptr<detail::Engine> engine_;
};

}  // namespace http
