"""Redfish documents served by the test shelf.

A 3-phase 230/400 V AC power shelf with six rectifier units feeding one 50 V DC bus bar,
managed by a rack management unit. Every document follows the schema version the daemon
decodes (Circuit v1.7.3, Manager v1.18.4, PowerSupply v1.5.4, ThermalMetrics v1.3.2); all
readings lie inside the daemon's normal ranges.

DOCUMENTS maps the normalized path (no trailing slash) to the compact JSON text.
"""

import json

ROOT = "/redfish/v1"
SHELF = ROOT + "/PowerEquipment/PowerShelves/1"
CHASSIS = ROOT + "/Chassis/PowerShelf1"
PSU_COLLECTION = CHASSIS + "/PowerSubsystem/PowerSupplies"
STATUS_OK = {"State": "Enabled", "Health": "OK"}


def _sensor(uri, reading, **extra):
    value = {"DataSourceUri": uri, "Reading": reading}
    value.update(extra)
    return value


def _mains():
    base = SHELF + "/Mains/1"
    sensors = ROOT + "/PowerEquipment/PowerShelves/1/Sensors/"
    currents = {"Line1": 8.1, "Line2": 8.4, "Line3": 7.9}
    volts = {"Line1ToNeutral": 230.4, "Line2ToNeutral": 229.8, "Line3ToNeutral": 231.1}
    power = {"Line1ToNeutral": 1847.0, "Line2ToNeutral": 1912.0, "Line3ToNeutral": 1806.0}
    return {
        "@odata.type": "#Circuit.v1_7_3.Circuit",
        "@odata.id": base,
        "Id": "1",
        "Name": "Mains Input 1",
        "Description": "Three-phase AC feed of the power shelf",
        "Status": dict(STATUS_OK),
        "CircuitType": "Mains",
        "PhaseWiringType": "ThreePhase5Wire",
        "NominalVoltage": "AC400V",
        "VoltageType": "AC",
        "PlugType": "Field_400V_3P5W_32A",
        "RatedCurrentAmps": 32.0,
        "BreakerState": "Normal",
        "PowerEnabled": True,
        "PowerState": "On",
        "ElectricalContext": "Total",
        "PowerWatts": _sensor(
            sensors + "MainsPower", 5565.0, ApparentVA=5681.0, ReactiveVAR=1146.0, PowerFactor=0.98
        ),
        "EnergykWh": _sensor(sensors + "MainsEnergy", 41873.2),
        "FrequencyHz": _sensor(sensors + "MainsFrequency", 50.02),
        "PolyPhaseCurrentAmps": {
            line: _sensor(sensors + "MainsCurrent" + line, value, CrestFactor=1.41, THDPercent=3.2)
            for line, value in currents.items()
        },
        "PolyPhaseVoltage": {
            line: _sensor(sensors + "MainsVoltage" + line.replace("ToNeutral", "N"), value)
            for line, value in volts.items()
        },
        "PolyPhasePowerWatts": {
            line: _sensor(
                sensors + "MainsPower" + line.replace("ToNeutral", "N"), value, PowerFactor=0.98
            )
            for line, value in power.items()
        },
        "Links": {"BranchCircuit": {"@odata.id": SHELF + "/Branches/1"}},
    }


def _branch():
    base = SHELF + "/Branches/1"
    sensors = ROOT + "/PowerEquipment/PowerShelves/1/Sensors/"
    return {
        "@odata.type": "#Circuit.v1_7_3.Circuit",
        "@odata.id": base,
        "Id": "1",
        "Name": "DC Output Bus 1",
        "Description": "50 V DC output bus fed by all six rectifier units",
        "Status": dict(STATUS_OK),
        "CircuitType": "Branch",
        "VoltageType": "DC",
        "NominalVoltage": "DC48V",
        "RatedCurrentAmps": 125.0,
        "BreakerState": "Normal",
        "ConfigurationLocked": True,
        "PowerControlLocked": False,
        "PowerEnabled": True,
        "PowerState": "On",
        "CurrentAmps": _sensor(sensors + "BusCurrent", 40.2),
        "Voltage": _sensor(sensors + "BusVoltage", 50.6),
        "PowerWatts": _sensor(sensors + "BusPower", 2034.1),
        "EnergykWh": _sensor(sensors + "BusEnergy", 15280.4),
        "Links": {"SourceCircuit": {"@odata.id": SHELF + "/Mains/1"}},
    }


def _manager():
    base = ROOT + "/Managers/RMU1"
    return {
        "@odata.type": "#Manager.v1_18_4.Manager",
        "@odata.id": base,
        "Id": "RMU1",
        "Name": "Rack Management Unit 1",
        "Description": "Management controller of power shelf 1",
        "ManagerType": "RackManager",
        "Manufacturer": "Tarvos",
        "Model": "RMU-3200",
        "PartNumber": "RMU3200-01",
        "SerialNumber": "RMU32K4118027",
        "UUID": "6f1c8e42-93ad-4b5e-a7c0-2d8e5f9b1c34",
        "ServiceEntryPointUUID": "0b7a1d53-48e2-4c9f-8a16-e3f2d7c4a590",
        "FirmwareVersion": "2.14.3",
        "DateTime": "2026-12-12T17:50:21+01:00",
        "DateTimeLocalOffset": "+01:00",
        "TimeZoneName": "Europe/Berlin",
        "AutoDSTEnabled": True,
        "LastResetTime": "2026-11-30T06:12:44+01:00",
        "PowerState": "On",
        "Status": dict(STATUS_OK),
        "Links": {
            "ManagerForChassis": [{"@odata.id": CHASSIS}],
            "ManagerForChassis@odata.count": 1,
            "ManagerInChassis": {"@odata.id": CHASSIS},
        },
    }


# Per unit: serial number, production date, firmware version.
_UNITS = [
    ("R48K21070311", "2021-07-14T00:00:00Z", "1.08.2"),
    ("R48K21070318", "2021-07-14T00:00:00Z", "1.08.2"),
    ("R48K21070322", "2021-07-14T00:00:00Z", "1.08.2"),
    ("R48K22031105", "2022-03-09T00:00:00Z", "1.08.2"),
    ("R48K22031112", "2022-03-09T00:00:00Z", "1.08.2"),
    ("R48K23110478", "2023-11-21T00:00:00Z", "1.09.0"),
]


def _power_supply(number):
    serial, produced, firmware = _UNITS[number - 1]
    base = "%s/%d" % (PSU_COLLECTION, number)
    return {
        "@odata.type": "#PowerSupply.v1_5_4.PowerSupply",
        "@odata.id": base,
        "Id": str(number),
        "Name": "PSU%d" % number,
        "Description": "Rectifier unit in slot %d" % number,
        "Status": dict(STATUS_OK),
        "Model": "R48-3000e",
        "Manufacturer": "Tarvos",
        "PartNumber": "R48-3000E-02",
        "SerialNumber": serial,
        "FirmwareVersion": firmware,
        "Version": "B",
        "ProductionDate": produced,
        "HotPluggable": True,
        "Replaceable": True,
        "PowerSupplyType": "AC",
        "PhaseWiringType": "OnePhase3Wire",
        "InputNominalVoltageType": "AC200To240V",
        "OutputNominalVoltageType": "DC48V",
        "LineInputStatus": "Normal",
        "PowerCapacityWatts": 3000.0,
        "InputRanges": [
            {
                "NominalVoltageType": "AC200To240V",
                "CapacityWatts": 3000.0,
            },
            {
                "NominalVoltageType": "AC100To127V",
                "CapacityWatts": 1500.0,
            },
        ],
        "EfficiencyRatings": [
            {"LoadPercent": 50.0, "EfficiencyPercent": 96.2},
            {"LoadPercent": 100.0, "EfficiencyPercent": 95.1},
        ],
        "Location": {
            "PartLocation": {
                "ServiceLabel": "PSU %d" % number,
                "LocationType": "Bay",
                "LocationOrdinalValue": number - 1,
            }
        },
        "LocationIndicatorActive": False,
        "Metrics": {"@odata.id": base + "/Metrics"},
        "Links": {
            "Outlet": {"@odata.id": SHELF + "/Branches/1"},
        },
    }


# (unit, sensor, reading): three sensors per unit, all between 25 and 32 degrees Celsius.
_PSU_TEMPERATURES = [
    (1, 1, 27.5), (1, 2, 29.0), (1, 3, 31.0),
    (2, 1, 26.5), (2, 2, 28.5), (2, 3, 30.5),
    (3, 1, 27.0), (3, 2, 29.5), (3, 3, 31.5),
    (4, 1, 26.0), (4, 2, 28.0), (4, 3, 30.0),
    (5, 1, 25.5), (5, 2, 28.0), (5, 3, 29.5),
    (6, 1, 26.5), (6, 2, 29.0), (6, 3, 31.0),
]  # fmt: skip


def _thermal_metrics():
    base = CHASSIS + "/ThermalSubSystem/ThermalMetrics"
    sensors = CHASSIS + "/Sensors/"
    readings = [
        {
            "DataSourceUri": sensors + "PSU%dTemp%d" % (unit, sensor),
            "DeviceName": "PSU %d Sensor %d" % (unit, sensor),
            "PhysicalContext": "PowerSupply",
            "Reading": value,
        }
        for unit, sensor, value in _PSU_TEMPERATURES
    ]
    readings.append(
        {
            "DataSourceUri": sensors + "InletTemp",
            "DeviceName": "Inlet Temperature",
            "PhysicalContext": "Intake",
            "Reading": 24.0,
        }
    )
    readings.append(
        {
            "DataSourceUri": sensors + "OutletTemp",
            "DeviceName": "Outlet Temperature",
            "PhysicalContext": "Exhaust",
            "Reading": 31.5,
        }
    )
    return {
        "@odata.type": "#ThermalMetrics.v1_3_2.ThermalMetrics",
        "@odata.id": base,
        "Id": "ThermalMetrics",
        "Name": "Power Shelf Thermal Metrics",
        "TemperatureSummaryCelsius": {
            "Internal": _sensor(sensors + "InternalTemp", 29.5),
            "Intake": _sensor(sensors + "InletTemp", 24.0),
            "Exhaust": _sensor(sensors + "OutletTemp", 31.5),
            "Ambient": _sensor(sensors + "AmbientTemp", 23.0),
        },
        "TemperatureReadingsCelsius": readings,
        "TemperatureReadingsCelsius@odata.count": len(readings),
    }


def _all():
    docs = {
        ROOT + "/Managers/RMU1": _manager(),
        SHELF + "/Mains/1": _mains(),
        SHELF + "/Branches/1": _branch(),
        CHASSIS + "/ThermalSubSystem/ThermalMetrics": _thermal_metrics(),
    }
    for number in range(1, 7):
        docs["%s/%d" % (PSU_COLLECTION, number)] = _power_supply(number)
    return docs


OBJECTS = _all()
DOCUMENTS = {path: json.dumps(doc, separators=(",", ":")) for path, doc in OBJECTS.items()}


def session_body(session_id, user):
    return json.dumps(
        {
            "@odata.type": "#Session.v1_7_1.Session",
            "@odata.id": ROOT + "/SessionService/Sessions/" + session_id,
            "Id": session_id,
            "Name": "User Session",
            "UserName": user,
        },
        separators=(",", ":"),
    )


def error_body(code, message):
    return json.dumps(
        {
            "error": {
                "code": "Base.1.16.GeneralError",
                "message": "HTTP %d: %s" % (code, message),
            }
        },
        separators=(",", ":"),
    )
