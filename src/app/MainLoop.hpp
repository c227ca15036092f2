#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/Constants.hpp"
#include "app/FailurePolicy.hpp"
#include "app/Recovery.hpp"
#include "app/ServiceConfig.hpp"
#include "app/ServiceNotifier.hpp"
#include "app/ServiceStatus.hpp"
#include "app/ShelfShape.hpp"
#include "logging/QuietRepeats.hpp"
#include "redfish/Authentication.hpp"
#include "redfish/ResourceRead.hpp"

namespace korvan {

class Authentication;
class DBusHandle;

enum class LoopState : int32_t { Init = 0, Ready = 1, Fetching = 2, ShuttingDown = 3 };

// What the loop needs from its surroundings. Production uses the defaults; tests replace
// the pause and the clock so they need not wait out real backoffs and poll periods.
struct LoopEnvironment {
    std::string trustFile = tlsTrustFile;
    // Also keeps the service manager's watchdog fed during long pauses.
    std::function<void(int seconds)> pause = [](int seconds) {
        sleepSeconds(seconds, notify::watchdog, notify::pingInterval());
    };
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    // Builds the HTTP client with its token cache (a test can make a construction fail).
    std::function<std::unique_ptr<Authentication>(const std::string& trustFile)>
        makeAuthentication = defaultAuthentication;
    // Where the password comes from when the configuration does not hold it (a credential);
    // it is read before the first login, and again before each login until it can be had.
    std::function<std::expected<std::string, std::string>()> password;

    static std::unique_ptr<Authentication> defaultAuthentication(const std::string& trustFile);
};

// The service's spine: keeps the D-Bus service and a session up, reads the shelf every poll
// period and publishes what it read, and repairs every failure by retrying from the top.
class MainLoop {
  public:
    explicit MainLoop(const ServiceConfig& config, LoopEnvironment environment = {});
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    int run();

    LoopState currentState() const { return state; }

  private:
    // The loop's steps, called only by run() and each other.
    bool ensureDBus();
    bool ensureToken();
    bool performRedfishCycle();
    bool fetchAndPublish(const std::string& prefix);
    void cleanup();

    void handleLoginTimeout(const std::string& text);
    int loginPauseAfter(const LoginFailure& failure);
    void handleAuthConnectionRefused(bool dns, std::string_view status);
    bool handleCycleFailure(const std::exception& error);
    void healthLogAndSleep();

    using TimePoint = std::chrono::steady_clock::time_point;

    void runPass();
    void pause(int seconds);
    void publishStatus();
    void recreateHttpClient();
    void noteLoginFailure(const std::string& error);
    void noteCycleFailure(const std::string& error);
    void noteLoginSuccess();
    void noteCycleSuccess();
    void notePassFailure(const std::string& error);
    bool passwordReady();

    LoopEnvironment environment;

    std::unique_ptr<DBusHandle> dbus;
    std::unique_ptr<Authentication> authClient;
    int32_t loginTimeouts = 0;
    int32_t refusedStreak = 0;
    std::string sessionToken;
    uint32_t cycles = 0;
    TimePoint tokenTime;
    TimePoint startTime;
    int32_t backoffSec = 0;
    int32_t credentialBackoffSec = 0;  // pause after the last login refused for credentials
    int32_t jitterSec = 2;
    uint32_t healthEvery = 1;
    LoopState state = LoopState::Init;
    std::string baseUrl;
    std::string userName;
    std::string password;
    std::string busName;
    std::string objectPath;
    int32_t pollPeriodSec;
    int32_t maxLoginAttempts;
    int32_t loginRetryDelaySec;
    int32_t recoveryDelaySec;
    ShelfHolders holders;

    // Failures that the recovery paths otherwise repair silently are logged once per
    // distinct text, so an operator sees why the record is not live without a flood.
    std::string lastLoginFailure;
    uint32_t failedLoginAttempts = 0;
    std::string lastCycleFailure;
    uint32_t failedCycles = 0;
    std::string lastPassFailure;
    // Failures that come back with every retry: told once, then every ten minutes.
    logging::QuietRepeats dbusFailureLine;
    logging::QuietRepeats refusedLoginLine;
    logging::QuietRepeats loginRebuildLine;
    std::string lastPasswordFailure;
    // Per resource: the failures of its last read, so an unchanged one is not logged again.
    ResourceReadHistory readHistory;
    // What the service manager's status line says.
    ServiceStatus serviceStatus;
    bool readyNotified = false;
};

}  // namespace korvan
