"""The shelf's resources as the daemon reads them in a cycle, with the short names the lab
scripts print. The manager comes first (its GETs count the cycles the daemon started) and the
DC branch circuit last (its GETs count the cycles completed)."""

R = "/redfish/v1/"
MANAGER = R + "Managers/RMU1"
MAINS = R + "PowerEquipment/PowerShelves/1/Mains/1"
BRANCH = R + "PowerEquipment/PowerShelves/1/Branches/1"
THERMAL = R + "Chassis/PowerShelf1/ThermalSubSystem/ThermalMetrics"
PSUS = [R + "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/%d" % n for n in range(1, 7)]
RESOURCES = [MANAGER, MAINS, THERMAL, BRANCH] + PSUS
SHORT = dict({MANAGER: "manager", MAINS: "mains", THERMAL: "thermal", BRANCH: "branch"},
             **{p: "psu%d" % n for n, p in enumerate(PSUS, 1)})

SESSIONS = R + "SessionService/Sessions"
