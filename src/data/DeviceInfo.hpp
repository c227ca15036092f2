#pragma once

#include <string>

#include "http/Response.hpp"
#include "redfish/RedfishSession.hpp"
#include "redfish/ResourceRead.hpp"

namespace korvan {

// Identity and state of the shelf's management controller. Members keep the last good read.
class DeviceInfo {
  public:
    // Reads the resource at `path` (under the service root) and takes over what it holds.
    ReadOutcome getData(const RedfishSession& session, const std::string& path);
    // Decodes a document answered with 200; on a failure the members keep what they had.
    ReadOutcome processResponse(const http::Response& response);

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
