#include "app/MainLoop.hpp"

#include <fmt/format.h>

#include "app/ServiceNotifier.hpp"
#include "app/StopFlag.hpp"
#include "dbus/DBusHandle.hpp"
#include "dbus/PowerEquipmentManagerAdapter.hpp"
#include "logging/LogContext.hpp"
#include "redfish/Authentication.hpp"
#include "redfish/RedfishSession.hpp"

namespace korvan {
namespace {

constexpr uint32_t healthSecondsNumerator = 3600;
constexpr int32_t loginTimeoutsBeforeRebuild = 2;  // the third in a row rebuilds the client
constexpr int32_t maxCredentialBackoffSec = 300;

}  // namespace

std::unique_ptr<Authentication> LoopEnvironment::defaultAuthentication(
    const std::string& trustFile) {
    return std::make_unique<Authentication>(trustFile);
}

MainLoop::MainLoop(const ServiceConfig& config, LoopEnvironment environment)
    : environment(std::move(environment)),
      authClient(this->environment.makeAuthentication(this->environment.trustFile)),
      baseUrl(config.baseUrl),
      userName(config.userName),
      password(config.password),
      busName(config.busName),
      objectPath(config.objectPath),
      pollPeriodSec(config.pollPeriodSec),
      maxLoginAttempts(config.maxLoginAttempts),
      loginRetryDelaySec(config.loginRetryDelaySec),
      recoveryDelaySec(config.recoveryDelaySec) {
    const auto now = this->environment.now();
    startTime = now;
    tokenTime = now;
    healthEvery = pollPeriodSec > 0 ? healthSecondsNumerator / static_cast<uint32_t>(pollPeriodSec)
                                    : healthSecondsNumerator;
    if (healthEvery < 1) healthEvery = 1;
}

MainLoop::~MainLoop() = default;

int MainLoop::run() {
    state = LoopState::Ready;

    while (!stopRequested) {
        try {
            runPass();
        } catch (const std::exception& error) {
            if (stopRequested) break;
            dbus.reset();
            state = LoopState::Ready;
            notePassFailure(error.what());
        } catch (...) {
            if (stopRequested) break;
            dbus.reset();
            state = LoopState::Ready;
            notePassFailure("unknown exception");
        }
        serviceStatus.passEnded();
        publishStatus();
    }

    cleanup();
    if (stopRequested) {
        KORVAN_LOG_INFO("SIGINT/SIGTERM received, Korvan-Client exiting gracefully.");
    } else {
        KORVAN_LOG_ERROR("Korvan-Client exited main loop without stop request; investigate.");
    }
    return 0;
}

// One pass: each step that fails ends it; the next pass starts again from the top.
void MainLoop::runPass() {
    if (!ensureDBus() || stopRequested) return;
    if (!ensureToken() || stopRequested) return;
    readHistory.beginCycle();
    if (!performRedfishCycle() || stopRequested) return;
    serviceStatus.passEnded();
    healthLogAndSleep();
    lastPassFailure.clear();
}

// The record's freshness on the bus and, in words, to the service manager.
void MainLoop::publishStatus() {
    notify::status(serviceStatus.text());
    if (dbus && dbus->adapter() != nullptr) {
        try {
            dbus->adapter()->updateFreshness(serviceStatus.freshness());
        } catch (const std::exception& error) {
            // The bus went away; the next pass rebuilds the handle and publishes again.
            KORVAN_LOG_WARN("Could not publish the record's freshness: {}", error.what());
        }
    }
}

// Every pause first says where things stand, so readers never wait a pause for the news.
void MainLoop::pause(int seconds) {
    publishStatus();
    environment.pause(seconds);
}

bool MainLoop::ensureDBus() {
    if (dbus && dbus->isUsable()) return true;

    try {
        auto fresh = DBusHandle::create(busName, objectPath);
        std::swap(dbus, fresh);
        fresh.reset();  // the previous handle goes after the new one is installed
    } catch (const std::exception& error) {
        if (auto line = dbusFailureLine.admit(
                fmt::format("D-Bus initialization failed: {}. Will retry.", error.what()))) {
            KORVAN_LOG_ERROR("{}", *line);
        }
        serviceStatus.failed(ServiceStatus::WallClock::now(),
                             std::string("D-Bus initialization failed: ") + error.what());
        dbus.reset();
        pause(recoveryDelaySec);
        return false;
    }
    dbusFailureLine.clear();
    if (serviceStatus.freshness().lastUpdate != 0) {
        // A new object starts with the default record: older readings are gone.
        serviceStatus.recordReset(ServiceStatus::WallClock::now(), "D-Bus service re-created");
    }
    dbus->adapter()->updateFreshness(serviceStatus.freshness());
    if (!readyNotified) {
        // The object is exported: a client started after the service finds it.
        notify::ready();
        readyNotified = true;
    }
    return true;
}

bool MainLoop::ensureToken() {
    if (!sessionToken.empty()) return true;
    if (!passwordReady()) return false;

    std::optional<std::string> token;
    for (int32_t attempt = 0; attempt < maxLoginAttempts && !stopRequested; ++attempt) {
        const LoginResult result = authClient->acquireToken(baseUrl, userName, password);
        if (result) {
            token = *result;
            backoffSec = 0;
            credentialBackoffSec = 0;
            loginTimeouts = 0;
            refusedStreak = 0;
            KORVAN_LOG_INFO("New session token acquired.");
            refusedLoginLine.clear();
            loginRebuildLine.clear();
            noteLoginSuccess();
            break;
        }
        const LoginFailure& failure = result.error();
        const FailureResponse& response = responseTo(failure.kind);
        switch (response.atLogin) {
            case LoginStep::RefusedBackoff:
                ++failedLoginAttempts;
                credentialBackoffSec = 0;
                handleAuthConnectionRefused(failure.kind == FailureKind::NameResolution,
                                            response.refusedStatus);
                return false;
            case LoginStep::LoginTimeout:
                ++failedLoginAttempts;
                handleLoginTimeout(failure.text);
                break;
            case LoginStep::Logged:
                noteLoginFailure(failure.text);
                break;
        }
        if (stopRequested) return false;
        pause(loginPauseAfter(failure));
    }
    if (stopRequested) return false;

    if (token && !token->empty()) {
        sessionToken = *token;
        tokenTime = environment.now();
        return true;
    }
    recreateHttpClient();
    pause(recoveryDelaySec);
    return false;
}

bool MainLoop::performRedfishCycle() {
    state = LoopState::Fetching;
    try {
        if (!fetchAndPublish(serviceRootUrl(baseUrl))) return false;
    } catch (const std::exception& error) {
        if (stopRequested) return false;
        noteCycleFailure(error.what());
        const bool passEnds = handleCycleFailure(error);
        state = LoopState::Ready;
        return !passEnds && !stopRequested;
    }
    state = LoopState::Ready;
    if (stopRequested) return false;
    noteCycleSuccess();
    return true;
}

// Each section of the shelf in turn: read, published, and counted as current when it was read.
bool MainLoop::fetchAndPublish(const std::string& prefix) {
    const RedfishSession session{authClient->client(), prefix, sessionToken, &readHistory};
    auto& adapter = *dbus->adapter();
    for (const ShelfSection& section : shelfSections) {
        if (stopRequested) return false;
        const ReadOutcome outcome = section.read(holders, session, *section.path);
        section.publish(adapter, holders);
        if (outcome.wasRead()) {
            serviceStatus.sectionRead(std::string(section.name), ServiceStatus::WallClock::now());
        }
    }
    return true;
}

// Until the password can be had, the login step fails with the reason, logged when it
// changes, and the recovery pause; nothing is sent to the shelf, least of all an empty
// password.
bool MainLoop::passwordReady() {
    if (!environment.password) return true;
    auto result = environment.password();
    if (result) {
        password = std::move(*result);
        environment.password = nullptr;
        lastPasswordFailure.clear();
        return true;
    }
    serviceStatus.failed(ServiceStatus::WallClock::now(), result.error());
    if (result.error() != lastPasswordFailure) {
        KORVAN_LOG_ERROR("{}", result.error());
        lastPasswordFailure = result.error();
    }
    pause(recoveryDelaySec);
    return false;
}

void MainLoop::cleanup() {
    state = LoopState::ShuttingDown;
    KORVAN_LOG_INFO("Performing cleanup before shutdown...");
    authClient->closeSession(baseUrl);
    authClient->client().shutdown();
    dbus.reset();  // empties the pointer, then destroys the handle
}

// The replacement is built first: if that fails, the old client stays installed and usable,
// and the exception goes on to the pass's handler.
void MainLoop::recreateHttpClient() {
    auto fresh = environment.makeAuthentication(environment.trustFile);
    // The shelf keeps few sessions: the one held goes with the old client, or, if the shelf
    // cannot be told now, with the new client after its first login.
    authClient->closeSession(baseUrl);
    authClient->handOverSessionsTo(*fresh);
    authClient->client().shutdown();
    std::swap(authClient, fresh);
    fresh.reset();  // the old client goes after its replacement is installed
}

// Shelves lock an account after a few refused logins, and with it the people who use it: after
// each login refused for its credentials the pause doubles, up to five minutes. Every other
// failure keeps the fixed pause.
int MainLoop::loginPauseAfter(const LoginFailure& failure) {
    const bool credentialsRefused = failure.kind == FailureKind::AuthRejected &&
                                    (failure.status == 401 || failure.status == 403);
    if (!credentialsRefused) {
        credentialBackoffSec = 0;
        return loginRetryDelaySec;
    }
    credentialBackoffSec = credentialBackoffSec == 0
                               ? loginRetryDelaySec
                               : std::min(credentialBackoffSec * 2, maxCredentialBackoffSec);
    return credentialBackoffSec;
}

void MainLoop::handleLoginTimeout(const std::string& text) {
    serviceStatus.failed(ServiceStatus::WallClock::now(), text);
    ++loginTimeouts;
    if (loginTimeouts > loginTimeoutsBeforeRebuild) {
        if (auto line = loginRebuildLine.admit(fmt::format(
                "Repeated login timeouts ({}). Recreating HTTP client.", loginTimeouts))) {
            KORVAN_LOG_WARN("{}", *line);
        }
        recreateHttpClient();
        loginTimeouts = 0;
    }
}

void MainLoop::handleAuthConnectionRefused(bool dns, std::string_view status) {
    ++refusedStreak;
    backoffSec = nextBackoffSeconds(backoffSec, loginRetryDelaySec, dns);
    const int wait = jitterSeconds(backoffSec, jitterSec);
    serviceStatus.failed(ServiceStatus::WallClock::now(), std::string(status));
    // Once per outage (and every ten minutes): the streak and the backoff change every time.
    if (auto line = refusedLoginLine.admit(fmt::format(
            "Connection refused during authentication (streak {} dnsFailure={}). Recreating "
            "client. Backoff base={}s jittered={}s.",
            refusedStreak, dns, backoffSec, wait))) {
        KORVAN_LOG_ERROR("{}", *line);
    }
    recreateHttpClient();
    pause(wait);
}

// Whether the pass ends here; otherwise it goes on to the poll pause as after a good cycle.
bool MainLoop::handleCycleFailure(const std::exception& error) {
    const auto kind = kindOf(error);
    switch (kind ? responseTo(*kind).inCycle : CycleStep::GoOn) {
        case CycleStep::RefusedBackoff: {
            backoffSec = nextBackoffSeconds(backoffSec, recoveryDelaySec,
                                            *kind == FailureKind::NameResolution);
            const int wait = jitterSeconds(backoffSec, jitterSec);
            recreateHttpClient();
            sessionToken.clear();
            pause(wait);
            return true;
        }
        case CycleStep::ResetRecord:
            dbus->adapter()->resetToDefaults();
            serviceStatus.recordReset(ServiceStatus::WallClock::now(), error.what());
            return false;
        case CycleStep::RenewSession:
            authClient->invalidateToken(baseUrl);
            recreateHttpClient();
            sessionToken.clear();
            refusedStreak = 0;
            pause(recoveryDelaySec);
            return true;
        case CycleStep::GoOn:
            return false;
    }
    return false;
}

void MainLoop::healthLogAndSleep() {
    ++cycles;
    if (cycles % healthEvery == 0) {
        const auto now = environment.now();
        const auto uptime =
            std::chrono::duration_cast<std::chrono::seconds>(now - startTime).count();
        const auto tokenAge =
            std::chrono::duration_cast<std::chrono::seconds>(now - tokenTime).count();
        KORVAN_LOG_INFO(
            "[health] uptime={}s cycles={} loginTimeouts={} tokenAge={}s pollPeriod={}s",
            static_cast<int64_t>(uptime), cycles, loginTimeouts, static_cast<int64_t>(tokenAge),
            pollPeriodSec);
    }
    pause(pollPeriodSec);
}

void MainLoop::noteLoginFailure(const std::string& error) {
    serviceStatus.failed(ServiceStatus::WallClock::now(), error);
    ++failedLoginAttempts;
    if (error != lastLoginFailure) {
        KORVAN_LOG_ERROR("Login attempt failed: {}", error);
        lastLoginFailure = error;
    }
}

void MainLoop::noteLoginSuccess() {
    if (failedLoginAttempts > 0) {
        KORVAN_LOG_INFO("Redfish service reachable again after {} failed attempts.",
                        failedLoginAttempts);
    }
    failedLoginAttempts = 0;
    lastLoginFailure.clear();
}

void MainLoop::noteCycleFailure(const std::string& error) {
    serviceStatus.failed(ServiceStatus::WallClock::now(), error);
    ++failedCycles;
    if (error != lastCycleFailure) {
        KORVAN_LOG_ERROR("Redfish cycle failed: {}", error);
        lastCycleFailure = error;
    }
}

// A pass that ends in an exception is logged once per distinct text and followed by the
// recovery pause, so a failure that repeats neither floods the log nor spins the CPU.
void MainLoop::notePassFailure(const std::string& error) {
    serviceStatus.failed(ServiceStatus::WallClock::now(), error);
    if (error != lastPassFailure) {
        KORVAN_LOG_ERROR("Service pass failed: {}", error);
        lastPassFailure = error;
    }
    pause(recoveryDelaySec);
}

void MainLoop::noteCycleSuccess() {
    // Live only when every section was read in this cycle.
    serviceStatus.cycleEnded(ServiceStatus::WallClock::now(),
                             readHistory.cycleFailure().value_or(""));
    if (failedCycles > 0) {
        KORVAN_LOG_INFO("Redfish service reachable again after {} failed attempts.", failedCycles);
    }
    failedCycles = 0;
    lastCycleFailure.clear();
}

}  // namespace korvan
