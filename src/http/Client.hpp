#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/Error.hpp"
#include "http/Header.hpp"
#include "http/Promise.hpp"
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
    // Worker threads: one drives all transfers, the others run completion handlers. At
    // least two are started.
    ClientOptions& threads(int count) {
        threads_ = count;
        return *this;
    }
    int threads() const { return threads_; }

    // Open connections to one host at most; further requests wait for a free one.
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
    int threads_ = 2;
    int maxConnectionsPerHost_ = 8;
    TlsVerification tlsVerification_ = TlsVerification::PeerAndHost;
    std::string trustFile_;
    std::chrono::milliseconds transferBound_{30000};
    // A parsed JSON tree costs many times its text: this keeps one document affordable on a
    // small controller. Redfish documents here are a few kilobytes.
    size_t maxBodyBytes_ = 256 * 1024;
    size_t maxHeaderBytes_ = 64 * 1024;
    size_t maxHeaderFields_ = 100;
};

class Client;

namespace detail {
class Engine;

struct Request {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};
}  // namespace detail

// Collects one request; send() hands it to the client.
class RequestBuilder {
  public:
    RequestBuilder& header(const std::shared_ptr<header::Header>& h);

    // Constructs the header in place, e.g. header<header::ContentType>("application/json").
    template <class H, class... Args>
    RequestBuilder& header(Args&&... args) {
        return header(std::make_shared<H>(std::forward<Args>(args)...));
    }

    RequestBuilder& body(std::string text);

    // Sends the request. Never throws for a failure of the request itself: that settles the
    // returned promise with an http::Error.
    Promise send();

    // Sends the request and waits for its outcome on the calling thread, at most `timeout`:
    // the response, or std::nullopt when the time ran out (the request is then abandoned).
    // A failure is thrown as an http::Error, in the words send() would settle it with. For
    // callers that would only block on the promise: this costs no thread hand-off.
    std::optional<Response> sendAndWait(std::chrono::milliseconds timeout);

  private:
    friend class Client;
    RequestBuilder(Client& client, std::string method, std::string url);

    Client& client_;
    detail::Request request_;
    std::string invalidHeader_;
};

// Asynchronous HTTP/HTTPS client. init() starts the worker threads; requests settle their
// promises on those threads. sendAndWait() runs a request on the caller's thread instead.
// shutdown() fails what is still pending (and ends waiting callers' transfers) and stops the
// threads.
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

    // Starts the worker threads. Throws http::Error when called twice or after shutdown().
    void init(const ClientOptions& options);

    // Fails every pending request with an http::Error, stops and joins the worker threads.
    // Idempotent; also called by the destructor.
    void shutdown();

    RequestBuilder get(std::string url) { return RequestBuilder(*this, "GET", std::move(url)); }
    RequestBuilder post(std::string url) { return RequestBuilder(*this, "POST", std::move(url)); }
    RequestBuilder del(std::string url) { return RequestBuilder(*this, "DELETE", std::move(url)); }

    // Connections the client has opened so far (new TCP connections, not reused ones).
    uint64_t connectionsOpened() const;

  private:
    friend class RequestBuilder;
    Promise submit(detail::Request request);
    std::optional<Response> perform(detail::Request request, std::chrono::milliseconds timeout);

    std::unique_ptr<detail::Engine> engine_;
};

}  // namespace http
