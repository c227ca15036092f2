// The values a build fixes: production defaults, or those of a test or demo build.
// Kept in this one file so that a test build of the executable can compile it with other
// values without touching the libraries.
#include "app/BuildConfig.hpp"

#include "app/Constants.hpp"
#include "app/ServiceConfig.hpp"
#include "dbus/BusNames.hpp"

namespace korvan {

const std::string defaultBaseUrl = KORVAN_BUILD_BASE_URL;
const std::string defaultUserName = KORVAN_BUILD_USER_NAME;
const std::string defaultPassword = KORVAN_BUILD_PASSWORD;
const std::string passwordCredential = KORVAN_BUILD_PASSWORD_CREDENTIAL;
const std::string passwordCredentialFile = KORVAN_BUILD_PASSWORD_CREDENTIAL_FILE;
const std::string serviceBusName = busnames::serviceName;
const std::string serviceObjectPath = busnames::objectPath;
const std::string tlsTrustFile = KORVAN_BUILD_TLS_TRUST_FILE;
const int32_t builtInPollPeriodSec = KORVAN_BUILD_POLL_PERIOD_SEC;

ServiceConfig builtInServiceConfig() {
    ServiceConfig config;
    config.baseUrl = defaultBaseUrl;
    config.userName = defaultUserName;
    config.password = defaultPassword;
    config.busName = serviceBusName;
    config.objectPath = serviceObjectPath;
    config.pollPeriodSec = builtInPollPeriodSec;
    config.maxLoginAttempts = 5;
    config.loginRetryDelaySec = 5;
    config.recoveryDelaySec = 2;
    return config;
}

}  // namespace korvan
