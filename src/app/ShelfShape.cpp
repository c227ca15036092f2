#include "app/ShelfShape.hpp"

#include "dbus/PowerEquipmentManagerAdapter.hpp"

namespace korvan {

using Adapter = DBus::Server::PowerEquipmentManagerAdapter;

const std::array<ShelfSection, 5> shelfSections{{
    {"device", &managerPath,
     [](ShelfHolders& h, const RedfishSession& s, const std::string& p) {
         return h.device.getData(s, p);
     },
     [](Adapter& a, const ShelfHolders& h) { a.updateDeviceInfo(h.device); }},
    {"input", &mainsPath,
     [](ShelfHolders& h, const RedfishSession& s, const std::string& p) {
         return h.input.getData(s, p);
     },
     [](Adapter& a, const ShelfHolders& h) { a.updateInput(h.input); }},
    {"thermal", &thermalMetricsPath,
     [](ShelfHolders& h, const RedfishSession& s, const std::string& p) {
         return h.thermal.getData(s, p);
     },
     [](Adapter& a, const ShelfHolders& h) { a.updateThermal(h.thermal); }},
    {"supplies", &powerSuppliesPath,
     [](ShelfHolders& h, const RedfishSession& s, const std::string& p) {
         return h.supplies.getData(s, p);
     },
     [](Adapter& a, const ShelfHolders& h) { a.updateSupplies(h.supplies); }},
    {"output", &branchesPath,
     [](ShelfHolders& h, const RedfishSession& s, const std::string& p) {
         return h.output.getData(s, p);
     },
     [](Adapter& a, const ShelfHolders& h) { a.updateOutput(h.output); }},
}};

}  // namespace korvan
