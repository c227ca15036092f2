#pragma once

#include <string>
#include <vector>

#include "data/SupplyCount.hpp"
#include "http/Response.hpp"
#include "redfish/RedfishSession.hpp"
#include "redfish/ResourceRead.hpp"

namespace korvan {

struct PowerSupplyRecord {
    int unit = 0;  // the supply it was read from, 1 to supplyUnits
    std::string firmwareVersion;
    bool hotPluggable = false;
    std::string id;
    std::string manufacturer;
    std::string model;
    std::string name;
    std::string productionDate;
    std::string serialNumber;
    std::string health;
    std::string state;
};

// The power supply units that answered in the latest cycle, each with its unit number, and
// the units that the shelf reported as not there (404).
class PSUInfo {
  public:
    // Reads every unit under the collection at `path`; read when each unit was read or is not
    // there, else the first failure.
    ReadOutcome getData(const RedfishSession& session, const std::string& path);
    // Decodes one unit's document answered with 200; `index` is the unit number it was read
    // from.
    ReadOutcome processResponse(const http::Response& response, int index);

    std::vector<PowerSupplyRecord> supplies;
    std::vector<int> absentUnits;
};

}  // namespace korvan
