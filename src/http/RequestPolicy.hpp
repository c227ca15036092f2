#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "http/Client.hpp"

// What the client allows and how one request is put on a libcurl handle: the handle's fixed
// settings, the request's URL, headers and body, the bounds on the answer, and the words a
// failure is reported in.
namespace http::detail {

// One request on a handle, and what has come back so far. Callbacks of libcurl write into it.
struct Transfer {
    Transfer(Request sent, const ClientOptions& clientOptions)
        : request(std::move(sent)), options(&clientOptions) {}
    ~Transfer() { curl_slist_free_all(headerList); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Request request;
    const ClientOptions* options;
    curl_slist* headerList = nullptr;
    std::string body;
    HeaderCollection headers;
    bool bodyTooLarge = false;
    size_t headerBytes = 0;
    size_t headerFields = 0;
    std::string refusal;  // why a callback ended the transfer, if one did
    char errorText[CURL_ERROR_SIZE] = {};
};

// libcurl's process-wide set-up, once.
void initCurlOnce();

// "METHOD url", as failure texts name a request.
std::string describe(const Request& request);

// Throws http::Error for a request this client must not send: not https while certificates are
// verified, or verification without a trust file (libcurl would fall back to the system's
// public authorities).
void checkPolicy(const ClientOptions& options, const Request& request);

// Settings that are the same for every request; a handle keeps them while it is reused.
void configureHandle(const ClientOptions& options, CURL* easy);

// Points the handle at this request: URL, headers, method and body, and where the answer goes.
void prepare(Transfer& transfer, CURL* easy);

// Drops everything that pointed into one request; the handle's fixed settings stay.
void forgetRequest(CURL* easy);

// The answer of a finished transfer, or its failure thrown as an http::Error of its kind,
// naming the request and the cause in the operating system's or TLS library's words.
Response outcomeOf(Transfer& transfer, CURL* easy, CURLcode result);

// Whether a header name or value would smuggle further header lines into a request.
bool hasLineBreakOrNul(const std::string& text);

}  // namespace http::detail
