#pragma once

#include <cstdint>
#include <string>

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

inline const std::string redfishRoot = "/redfish/v1/";
inline const std::string sessionsPath = "SessionService/Sessions";
inline const std::string mainsPath = "PowerEquipment/PowerShelves/1/Mains/1/";
inline const std::string branchesPath = "PowerEquipment/PowerShelves/1/Branches/1/";
inline const std::string managerPath = "Managers/RMU1/";
inline const std::string powerSuppliesPath = "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/";
inline const std::string thermalMetricsPath =
    "Chassis/PowerShelf1/ThermalSubSystem/ThermalMetrics/";

inline const std::string shelvesSignature =
    "a(u(ssssssss)(sddds)(sddds)(sddds)(sddddds)(ss)a(sssddd))";

// Service root: base URL, then "/redfish/v1/" (the base URL carries no trailing slash).
inline std::string serviceRootUrl(const std::string& baseUrl) { return baseUrl + redfishRoot; }

// Login target: base URL, "/redfish/v1/" and "SessionService/Sessions", joined as plain text.
inline std::string sessionsUrl(const std::string& baseUrl) {
    return baseUrl + redfishRoot + sessionsPath;
}

}  // namespace korvan
