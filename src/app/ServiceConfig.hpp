#pragma once

#include <cstdint>
#include <string>

namespace korvan {

// The service's configuration, filled from the built-in constants by main.
struct ServiceConfig {
    std::string baseUrl;
    std::string userName;
    std::string password;
    std::string busName;
    std::string objectPath;
    int32_t pollPeriodSec = 10;
    int32_t maxLoginAttempts = 5;
    int32_t loginRetryDelaySec = 5;
    int32_t recoveryDelaySec = 2;
};

// The configuration main runs with: the built-in constants.
ServiceConfig builtInServiceConfig();

}  // namespace korvan
