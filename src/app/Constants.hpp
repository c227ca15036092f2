#pragma once

#include <cstdint>
#include <string>

#include "app/BuildConfig.hpp"

// The service's built-in configuration. Nothing is read at start-up; a test or demo build
// changes these through the KORVAN_* CMake cache variables.
namespace korvan {

inline const std::string defaultBaseUrl = KORVAN_BUILD_BASE_URL;
inline const std::string defaultUserName = KORVAN_BUILD_USER_NAME;
inline const std::string defaultPassword = KORVAN_BUILD_PASSWORD;
inline const std::string serviceBusName = KORVAN_BUILD_BUS_NAME;
inline const std::string serviceObjectPath = KORVAN_BUILD_OBJECT_PATH;
inline const std::string tlsTrustFile = KORVAN_BUILD_TLS_TRUST_FILE;
inline constexpr int32_t builtInPollPeriodSec = KORVAN_BUILD_POLL_PERIOD_SEC;

inline const std::string redfishRoot = "/redfish/v1/";
inline const std::string sessionsPath = "SessionService/Sessions";
inline const std::string mainsPath = "PowerEquipment/PowerShelves/1/Mains/1/";
inline const std::string branchesPath = "PowerEquipment/PowerShelves/1/Branches/1/";
inline const std::string managerPath = "Managers/RMU1/";
inline const std::string powerSuppliesPath = "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/";
inline const std::string thermalMetricsPath = "Chassis/PowerShelf1/ThermalSubSystem/ThermalMetrics/";

inline const std::string shelvesSignature =
    "a(u(ssssssss)(sddds)(sddds)(sddds)(sddddds)(ss)a(sssddd))";

// Service root: base URL, then "/redfish/v1/" (the base URL carries no trailing slash).
inline std::string serviceRootUrl(const std::string& baseUrl) { return baseUrl + redfishRoot; }

// Login target: base URL, "/redfish/v1/" and "SessionService/Sessions", joined as plain text.
inline std::string sessionsUrl(const std::string& baseUrl) {
    return baseUrl + redfishRoot + sessionsPath;
}

}  // namespace korvan
