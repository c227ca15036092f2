#pragma once

#include <string>

#include "http/Response.hpp"
#include "redfish/RedfishSession.hpp"

namespace korvan {

// Identity and state of the shelf's management controller. Members keep the last good read.
class DeviceInfo {
  public:
    void getData(const RedfishSession& session);
    void processResponse(const http::Response& response);

    bool autoDstEnabled = false;
    std::string dateTime;
    std::string dateTimeLocalOffset;
    std::string firmwareVersion;
    std::string id;
    std::string managerType;
    std::string manufacturer;
    std::string model;
    std::string presence;  // "Enabled" when the manager reports a name, else "Absent"
    std::string powerState;
    std::string serialNumber;
    std::string timeZoneName;
    std::string uuid;
    std::string health;
    std::string state;
};

}  // namespace korvan
