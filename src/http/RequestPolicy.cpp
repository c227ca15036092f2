/*
 * Turns one Request into settings on a libcurl easy handle, and the handle's result back into a
 * Response or an http::Error. configureHandle sets what stays fixed on a reused handle. prepare
 * points the handle at one Transfer, which the onBody and onHeader callbacks fill while libcurl
 * runs, and forgetRequest clears those pointers again. checkPolicy refuses a request before any of
 * this when verification is on and the URL or trust file does not fit. outcomeOf reads the status
 * or, on failure, builds the kind and text from the libcurl code, the OS errno and what the
 * callbacks recorded.
 */
#include "http/RequestPolicy.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <system_error>

namespace http::detail {
namespace {

// Uses the largest unit that divides the limit exactly: 2097152 gives "2 MiB" and 2048 gives "2
// KiB", but 1536 is no whole number of KiB and gives "1536 bytes".
std::string describeLimit(size_t bytes) {
    constexpr size_t kibibyte = 1024;
    constexpr size_t mebibyte = 1024 * kibibyte;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    if (bytes >= kibibyte && bytes % kibibyte == 0)
        return std::to_string(bytes / kibibyte) + " KiB";
    return std::to_string(bytes) + " bytes";
}

bool isHttpsUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
}

// The kind of a failed transfer, from libcurl's result and the system's error.
ErrorKind kindOf(CURLcode result, long osErrno) {
    // A refused connection is told apart from other connect failures only by the errno libcurl
    // saw; every unlisted code, and CURLE_COULDNT_CONNECT without ECONNREFUSED, counts as a plain
    // transfer failure.
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ErrorKind::NameResolution;
        case CURLE_COULDNT_CONNECT:
            return osErrno == ECONNREFUSED ? ErrorKind::Refused : ErrorKind::Transfer;
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::TimedOut;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return ErrorKind::Tls;
        default:
            return ErrorKind::Transfer;
    }
}

bool storeHeader(Transfer& transfer, std::string_view line);

// Both callbacks run inside libcurl: nothing may be thrown through it. Returning fewer bytes
// than offered ends the transfer with CURLE_WRITE_ERROR; `refusal` says why.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // The limit is checked before appending, so the stored body never exceeds maxBodyBytes: with a
    // 1 MiB limit and 1048000 bytes stored, a 1000-byte chunk makes 1049000 > 1048576 and is
    // refused.
    const size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->options->maxBodyBytes()) {
        // The flag lets failureText name the size limit instead of libcurl's generic write error.
        transfer->bodyTooLarge = true;
        return 0;
    }
    try {
        transfer->body.append(data, bytes);
    } catch (const std::exception& error) {
        transfer->refusal = std::string("Response body could not be stored: ") + error.what();
        return 0;
    }
    return bytes;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    try {
        // A false from storeHeader ends the transfer, and storeHeader has already set refusal.
        return storeHeader(*transfer, std::string_view(data, bytes)) ? bytes : 0;
    } catch (const std::exception& error) {
        transfer->refusal = std::string("Response headers could not be stored: ") + error.what();
        return 0;
    }
}

bool storeHeader(Transfer& transfer, std::string_view line) {
    // The count includes line endings and is never reset, so interim 1xx answers use up the same
    // limit as the final one.
    transfer.headerBytes += line.size();
    if (transfer.headerBytes > transfer.options->maxHeaderBytes()) {
        transfer.refusal = "Response headers exceed the limit of " +
                           describeLimit(transfer.options->maxHeaderBytes());
        return false;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line (interim 1xx answer, then the final one): start over.
        transfer.headers = HeaderCollection();
        // Only the field count restarts with each response; headerBytes keeps growing.
        transfer.headerFields = 0;
        return true;
    }
    const auto colon = line.find(':');
    // Lines without a colon, such as the empty line that ends the headers, are skipped and do not
    // count as fields.
    if (colon == std::string_view::npos) return true;
    // A field is counted before it is stored, so with a limit of 100 the 101st field is refused.
    if (++transfer.headerFields > transfer.options->maxHeaderFields()) {
        transfer.refusal = "Response has more than " +
                           std::to_string(transfer.options->maxHeaderFields()) + " header fields";
        return false;
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    // The value loses leading and trailing spaces and tabs; the name is stored exactly as
    // received.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer.headers.add(std::string(name), std::string(value));
    return true;
}

// The failure in words: the request, then the cause as libcurl and the system name it.
std::string failureText(const Transfer& transfer, CURLcode result, long osErrno) {
    const std::string what = describe(transfer.request);
    switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
            return "Transfer timed out after " +
                   std::to_string(transfer.options->transferBound().count()) + " ms (" + what + ")";
        // CURLE_FILESIZE_EXCEEDED comes from the announced-size check set in configureHandle,
        // bodyTooLarge from onBody; both give the same sentence.
        case CURLE_FILESIZE_EXCEEDED:
            return "Response body exceeds the limit of " +
                   describeLimit(transfer.options->maxBodyBytes()) + " (" + what + ")";
        case CURLE_WRITE_ERROR:
            if (transfer.bodyTooLarge) {
                return "Response body exceeds the limit of " +
                       describeLimit(transfer.options->maxBodyBytes()) + " (" + what + ")";
            }
            // A refusal set by a callback carries its own reason; a write error without one falls
            // to the generic text below.
            if (!transfer.refusal.empty()) return transfer.refusal + " (" + what + ")";
            break;
        default:
            break;
    }
    // libcurl's own message for a failed connection carries the time it took; a failure that
    // repeats is logged once per text, so it is said in fixed words.
    const bool ownWords = transfer.errorText[0] != '\0' && result != CURLE_COULDNT_CONNECT;
    // errorText is the buffer prepare registered with CURLOPT_ERRORBUFFER; when libcurl left it
    // empty, the fixed message for the code is used.
    const std::string detail = ownWords ? transfer.errorText : curl_easy_strerror(result);
    std::string text = what + ": " + detail;
    if (osErrno != 0) {
        const std::string reason =
            std::error_code(static_cast<int>(osErrno), std::generic_category()).message();
        if (text.find(reason) == std::string::npos) text += ": " + reason;
    }
    return text;
}

}  // namespace

void initCurlOnce() {
    static std::once_flag once;
    // std::call_once marks the flag done only when the lambda returns normally, so after the Error
    // a later call tries curl_global_init again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw Error("libcurl could not be initialised");
        }
    });
}

std::string describe(const Request& request) { return request.method + " " + request.url; }

bool hasLineBreakOrNul(const std::string& text) {
    // The explicit length 3 keeps the NUL in the set; a plain "\r\n\0" would end at the NUL and
    // search only for CR and LF.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

void checkPolicy(const ClientOptions& options, const Request& request) {
    // With any other verification setting nothing is checked, and plain http passes.
    if (options.tlsVerification() != TlsVerification::PeerAndHost) return;
    if (!isHttpsUrl(request.url)) {
        throw Error("Only https URLs are allowed (" + describe(request) + ")");
    }
    // configureHandle sets CURLOPT_CAINFO only when a trust file is given, so this refusal is what
    // keeps a verified request off libcurl's default store.
    if (options.trustFile().empty()) {
        throw Error("No trust file is configured for certificate verification (" +
                    describe(request) + ")");
    }
}

void configureHandle(const ClientOptions& options, CURL* easy) {
    const bool verified = options.tlsVerification() == TlsVerification::PeerAndHost;
    // Keeps libcurl from using signals, which it may otherwise use for name-resolution timeouts.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, verified ? "https" : "http,https");
    // Redirects are never followed; the redirect protocol list limits any redirect to https all
    // the same.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // An empty proxy turns proxies off, whatever https_proxy or ALL_PROXY say: this client
    // reads no environment, and a proxy would turn a reachable shelf into a refused one.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    // libcurl refuses a body whose announced size exceeds the limit with CURLE_FILESIZE_EXCEEDED;
    // onBody enforces the same limit on bodies of unannounced size.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options.maxBodyBytes()));
    // 0 means no timeout to libcurl, so a bound of 0 or less becomes 1 ms instead of unlimited.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<int64_t>(1, options.transferBound().count())));
    if (verified) {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options.trustFile().empty()) {
            // Trust exactly this chain, not the system's certificate store as well.
            curl_easy_setopt(easy, CURLOPT_CAINFO, options.trustFile().c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
    } else {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
}

void prepare(Transfer& t, CURL* easy) {
    // The error buffer and the callback data point into t, so t must stay alive at its address
    // until forgetRequest has run.
    curl_easy_setopt(easy, CURLOPT_URL, t.request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);

    // "Name;" is libcurl's way of sending a header with an empty value ("Name:" would
    // suppress the header instead).
    for (const auto& [name, value] : t.request.headers) {
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // The list belongs to t; Transfer's destructor frees it.
        t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    // An empty "Expect:" stops libcurl from adding "Expect: 100-continue" to requests with a body,
    // so the body goes out without waiting for an interim answer.
    t.headerList = curl_slist_append(t.headerList, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);

    if (t.request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (!t.request.body && t.request.method != "POST") {
        // A method without a body (DELETE): a GET under another name.
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
    } else {
        if (t.request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
        }
        // A POST without a body gets an empty one, so that body-> below is valid and the size sent
        // is 0.
        if (!t.request.body) t.request.body.emplace();
        // The explicit size lets bodies with NUL bytes go out whole; libcurl does not copy
        // POSTFIELDS data, so the body must stay unchanged until the transfer ends.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(t.request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.request.body->data());
    }
}

void forgetRequest(CURL* easy) {
    // Clearing every option that pointed into the last Transfer and going back to GET keeps a
    // reused handle from writing into a destroyed Transfer or repeating the last method and body.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    // -1 is libcurl's value for an unset size.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
}

Response outcomeOf(Transfer& transfer, CURL* easy, CURLcode result) {
    if (result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // Body and headers are moved out, leaving the Transfer without them.
        return Response(static_cast<int>(status), std::move(transfer.body),
                        std::move(transfer.headers));
    }
    long osErrno = 0;
    // The errno may be 0 when the failure did not come from a system call.
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    // Every failure ends in a throw; only CURLE_OK returns.
    throw Error(kindOf(result, osErrno), failureText(transfer, result, osErrno));
}

}  // namespace http::detail
