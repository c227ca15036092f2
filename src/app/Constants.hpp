#pragma once

#include <cstdint>
#include <string>

#include "redfish/ServicePaths.hpp"

// The service's built-in configuration. Nothing is read at start-up; a test or demo build
// changes these through the KORVAN_* CMake cache variables.
namespace korvan {

// Set at build time (defined in BuildConfig.cpp).
extern const std::string defaultBaseUrl;
extern const std::string defaultUserName;
extern const std::string defaultPassword;
// The systemd credential that holds the password instead (empty: the password is built in),
// and the file on the controller that the unit loads it from.
extern const std::string passwordCredential;
extern const std::string passwordCredentialFile;
extern const std::string serviceBusName;
extern const std::string serviceObjectPath;
extern const std::string tlsTrustFile;
extern const int32_t builtInPollPeriodSec;

}  // namespace korvan
