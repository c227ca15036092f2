#pragma once

// TestShelf: starts the project's Redfish HTTPS test shelf (tests/shelf/test_shelf.py) as a
// child process for the lifetime of the object and talks to its control port.
//
//   korvan::test::TestShelf shelf;                 // free ports, default credentials
//   shelf.baseUrl();      // "https://127.0.0.1:<port>" (no trailing slash)
//   shelf.trustFile();    // absolute path of tests/shelf/certs/server.pem
//   shelf.control({{"refuse", true}});             // switch faults at run time
//   shelf.stats()["logins"];                       // counters, see below
//   shelf.reset();                                 // all faults off, counters and tokens cleared
//
// Options: TestShelf({.port = 0, .user = "tarvos", .password = "KEV-T4P_3871"}); port 0
// picks a free loopback port, one whose number holds .portContaining (e.g. "401") if given.
//
// Served over HTTPS (HTTP/1.1 keep-alive): POST /redfish/v1/SessionService/Sessions with
// {"UserName","Password"}: 201 + "X-Auth-Token" + "Location", wrong credentials 401.
// GET (valid X-Auth-Token required, else 401; unknown path 404; with or without the trailing
// slash): Managers/RMU1/, PowerEquipment/PowerShelves/1/Mains/1/, .../Branches/1/,
// Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/1/ .. 6/,
// Chassis/PowerShelf1/ThermalSubSystem/ThermalMetrics/ (all under /redfish/v1/).
//
// Control keys (control() merges them into the current settings; reset() turns all off):
//   "refuse": bool        listener closed: connects fail with "Connection refused", open
//                         keep-alive connections are dropped; false listens on the same port
//   "hang": bool          requests are read but not answered until hang is switched off
//                         (then they are answered late)
//   "delayMs": int        every answer is delayed by this many ms
//   "pathDelayMs": {path: ms}   extra delay for single paths
//   "status": {path: code}      that path answers with code and a small JSON error body
//                               (before the token check; also works for the login path)
//   "drop": {path: true}        that path closes the connection without an answer
//   "loginStatus": int    status code of every login (0 = normal: 201 or 401); a 2xx code
//                         still carries a token
//   "statusBody": {path: text}  the body of that path's "status" answer (raw text)
//   "extraHeaders": {path: {"count": n, "bytes": b}}  n more response headers of about b
//                         bytes each on that path
//   "token": text         logins answer 201 with this X-Auth-Token value, a valid session
//                         (null: a random token again)
//   "sessionUri": text    logins name this as the new session's Location and "@odata.id"
//                         (null: where the shelf keeps it)
//   "sessionLimit": int   live sessions at most (0: no limit); a login beyond it answers 503
//   "loginNoToken": bool  logins answer 201 without an X-Auth-Token header
//   "emptyToken": bool    logins answer 201 with an empty X-Auth-Token value (the empty token
//                         is no valid session: add "noAuth" to let reads carrying it pass)
//   "body": {path: text}  that path answers 200 with this raw text (token still required)
//   "latin1Bodies": bool  "body" and "statusBody" texts go out one byte per character
//                         (U+0000-U+00FF), so "\u00ff" sends the byte 0xFF, not UTF-8
//   "patch": {path: obj}  JSON merge patch (RFC 7386) applied to that document: objects
//                         merge, null deletes a key, anything else (arrays too) replaces
//   "oversized": {path: bytes}  that path answers 200 with a body of that many bytes (blanks)
//   "noAuth": bool        reads succeed without a valid token
//   "untrustedCert": bool new connections get a self-signed certificate not in trustFile()
//   "wrongHostCert": bool new connections get a certificate that verifies against
//                         trustFile() but names only DNS shelf.invalid
//   "notYetValidCert": bool new connections get a certificate issued by trustFile() for
//                         127.0.0.1 whose validity starts in 2125 ("not yet valid")
//   "expireTokens": true  one-shot: forget all issued tokens (reads answer 401)
// Paths in the per-path maps: "/redfish/v1/Managers/RMU1/" or relative "Managers/RMU1/", with
// or without trailing slash. In a map, {path: null} removes one entry; {"status": null}
// clears the whole map. Unknown keys make control() throw.
//
// stats() fields: "logins" (login POSTs received), "loginBodies" (raw bodies, latest 1000),
// "requests" {raw request path: count}, "lastHeaders" {raw path: {header: value}} of the last
// request on that path, "requestLog" [{"method","path"}] (latest 1000), "connections" (TCP
// connections accepted), "openConnections", "handshakeFailures", "tokens" (tokens issued),
// "activeTokens" (live sessions: issued, not deleted, not expired), "responses" {"<code>": count},
// "refused". A request is counted when it has been read, before hang/delay apply;
// "handshakeFailures" counts TLS connections that ended before their first request (the client
// rejected the certificate, a failed handshake) and is updated only once the shelf has seen the
// connection end: wait for it with a deadline. documents() returns the unmodified documents,
// {"/redfish/v1/Managers/RMU1": {...}, ...}.
//
// The launcher is thread-safe: control(), reset() and stats() may be called from any thread
// while code under test talks to the shelf. The destructor stops the process (SIGTERM, then
// SIGKILL after 5 s) and reaps it. The shelf also ends by itself when its parent process ends.

#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process/ChildProcess.hpp"

namespace korvan::test {

class TestShelf {
  public:
    struct Options {
        int port = 0;                  // 0: a free loopback port
        std::string portContaining{};  // with port 0: digits the port number must hold
        std::string user = "tarvos";
        std::string password = "KEV-T4P_3871";
    };

    TestShelf();
    explicit TestShelf(Options options);
    ~TestShelf();
    TestShelf(const TestShelf&) = delete;
    TestShelf& operator=(const TestShelf&) = delete;

    static const std::string& defaultUserName();
    static const std::string& defaultPassword();

    // "https://127.0.0.1:<port>", no trailing slash.
    [[nodiscard]] std::string baseUrl() const;
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] int controlPort() const { return controlPort_; }
    // PEM file that makes clients trust the shelf's normal certificate.
    [[nodiscard]] const std::string& trustFile() const { return trustFile_; }
    // PEM file of the "untrustedCert" certificate (to trust it on purpose).
    [[nodiscard]] const std::string& untrustedTrustFile() const { return untrustedTrustFile_; }
    [[nodiscard]] pid_t pid() const;

    // Merges settings (see the key list above); returns the settings now in force.
    // Throws std::runtime_error when the shelf rejects them or cannot be reached.
    nlohmann::json control(const nlohmann::json& settings) const;
    void reset() const;
    [[nodiscard]] nlohmann::json stats() const;
    [[nodiscard]] nlohmann::json documents() const;

    // Text the shelf wrote to its standard error so far (the last 8 KiB).
    [[nodiscard]] std::string stderrTail() const;

  private:
    std::string launch(const std::vector<std::string>& args);
    void takeReadyLine(const std::string& line);
    nlohmann::json call(const std::string& method, const std::string& path,
                        const std::string& body) const;
    void stop() noexcept;

    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    int controlPort_ = 0;
    int stderrFd_ = -1;
    std::string trustFile_;
    std::string untrustedTrustFile_;
};

}  // namespace korvan::test
