// Decoding rules of the Redfish model family: defaults, is-set flags, JSON type errors,
// enumerations, count companions, nested objects and the class list itself.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "data/models/Models.hpp"
#include "support/FileText.hpp"

namespace model = org::openapitools::server::model;
using korvan::test::dataFixture;
using nlohmann::json;

namespace {

// Every class of the family, by name.
// The lists are written by hand, one entry per line where it fits.
// clang-format off
#define KORVAN_MODEL_CLASSES(X)                                                                                     \
    X(Circuit_v1_7_3_Actions)                                                                                       \
    X(Circuit_v1_7_3_BreakerControl)                                                                                \
    X(Circuit_v1_7_3_Circuit)                                                                                       \
    X(Circuit_v1_7_3_CurrentSensors) X(Circuit_v1_7_3_EnergySensors) X(Circuit_v1_7_3_Links) X(                     \
        Circuit_v1_7_3_PowerControl) X(Circuit_v1_7_3_PowerSensors) X(Circuit_v1_7_3_ResetMetrics)                  \
        X(Circuit_v1_7_3_VoltageSensors) X(LogEntry_v1_15_6_Actions) X(LogEntry_v1_15_6_CPER) X(                    \
            LogEntry_v1_15_6_Links) X(LogEntry_v1_15_6_LogEntry) X(Manager_v1_18_4_Actions)                         \
            X(Manager_v1_18_4_CommandShell) X(Manager_v1_18_4_ForceFailover) X(                                     \
                Manager_v1_18_4_GraphicalConsole) X(Manager_v1_18_4_Links) X(Manager_v1_18_4_Manager)               \
                X(Manager_v1_18_4_ModifyRedundancySet) X(Manager_v1_18_4_Reset) X(                                  \
                    Manager_v1_18_4_ResetToDefaults) X(Manager_v1_18_4_SerialConsole)                               \
                    X(Odata_v4_idRef) X(PowerSupply_v1_5_4_Actions) X(                                              \
                        PowerSupply_v1_5_4_InputRange) X(PowerSupply_v1_5_4_Links)                                  \
                        X(PowerSupply_v1_5_4_OutputRail) X(PowerSupply_v1_5_4_PowerSupply) X(                       \
                            PowerSupply_v1_5_4_PowerSupply_EfficiencyRatings_inner)                                 \
                            X(PowerSupply_v1_5_4_Reset) X(Redundancy_v1_6_0_Actions_1) X(                           \
                                Redundancy_v1_6_0_Redundancy_1) X(ResolutionStep_v1_0_1_ResolutionStep_1)           \
                                X(ResolutionStep_v1_0_1_ResolutionStep_ActionParameters_inner) X(                   \
                                    Resource_Status) X(Resource_Status_Conditions_inner)                            \
                                    X(Resource_v1_23_0_Location_1) X(                                               \
                                        Resource_v1_23_0_Location_Contacts_inner)                                   \
                                        X(Resource_v1_23_0_PartLocation) X(                                         \
                                            Resource_v1_23_0_PhysicalAddress) X(Resource_v1_23_0_Placement)         \
                                            X(Resource_v1_23_0_PostalAddress) X(                                    \
                                                Sensor_v1_9_3_SensorArrayExcerpt)                                   \
                                                X(Sensor_v1_9_3_SensorCurrentExcerpt) X(                            \
                                                    Sensor_v1_9_3_SensorEnergykWhExcerpt)                           \
                                                    X(Sensor_v1_9_3_SensorExcerpt) X(                               \
                                                        Sensor_v1_9_3_SensorPowerExcerpt)                           \
                                                        X(Sensor_v1_9_3_SensorVoltageExcerpt) X(                    \
                                                            SoftwareInventory_v1_13_0_AdditionalVersions_1)         \
                                                            X(SoftwareInventory_v1_13_0_MeasurementBlock)           \
                                                                X(ThermalMetrics_v1_3_2_Actions) X(                 \
                                                                    ThermalMetrics_v1_3_2_HeaterSummary)            \
                                                                    X(ThermalMetrics_v1_3_2_ResetMetrics)           \
                                                                        X(ThermalMetrics_v1_3_2_TemperatureSummary) \
                                                                            X(ThermalMetrics_v1_3_2_ThermalMetrics)

// Each X(Name) entry is expanded once per use, both by the static checks below and by the count at
// the end of the file, so an enumeration appears there only if it is listed here.
#define KORVAN_ENUM_CLASSES(X)                                                                     \
    X(ActionInfo_v1_5_0_ParameterTypes)                                                            \
    X(Circuit_BreakerStates)                                                                       \
    X(Circuit_NominalVoltageType) X(Circuit_PhaseWiringType) X(Circuit_PlugType) X(                \
        Circuit_PowerRestorePolicyTypes) X(Circuit_v1_7_3_CircuitType)                             \
        X(Circuit_v1_7_3_VoltageType) X(Event_EventType) X(LogEntry_v1_15_6_CXLEntryType) X(       \
            LogEntry_v1_15_6_EventSeverity) X(LogEntry_v1_15_6_LogDiagnosticDataTypes)             \
            X(LogEntry_v1_15_6_LogEntryCode) X(LogEntry_v1_15_6_LogEntryType) X(                   \
                LogEntry_v1_15_6_OriginatorTypes) X(LogEntry_v1_15_6_SensorType)                   \
                X(Manager_v1_18_4_CommandConnectTypesSupported) X(                                 \
                    Manager_v1_18_4_GraphicalConnectTypesSupported) X(Manager_v1_18_4_ManagerType) \
                    X(Manager_v1_18_4_SerialConnectTypesSupported)                                 \
                        X(PhysicalContext_PhysicalContext) X(PhysicalContext_PhysicalSubContext)   \
                            X(PowerSupply_v1_5_4_LineStatus) X(PowerSupply_v1_5_4_PowerSupplyType) \
                                X(Redundancy_v1_6_0_RedundancyMode)                                \
                                    X(ResolutionStep_v1_0_1_ResolutionType) X(Resource_Health)     \
                                        X(Resource_IndicatorLED) X(Resource_PowerState)            \
                                            X(Resource_State) X(Resource_v1_22_0_ConditionType)    \
                                                X(Resource_v1_23_0_LocationType)                   \
                                                    X(Resource_v1_23_0_Orientation)                \
                                                        X(Resource_v1_23_0_RackUnits)              \
                                                            X(Resource_v1_23_0_Reference)          \
                                                                X(Sensor_ElectricalContext)
// clang-format on

// Models: value types with a virtual destructor and a decoder.
#define KORVAN_CHECK_MODEL(Name)                                                 \
    static_assert(std::has_virtual_destructor_v<model::Name> &&                  \
                  std::is_copy_constructible_v<model::Name> &&                   \
                  std::is_nothrow_move_constructible_v<model::Name>);            \
    static_assert(std::is_void_v<decltype(from_json(std::declval<const json&>(), \
                                                    std::declval<model::Name&>()))>);
// Enumerations: invalid first (value 0) and the default, decoder and encoder.
#define KORVAN_CHECK_ENUM(Name)                                                                  \
    static_assert(std::has_virtual_destructor_v<model::Name>);                                   \
    static_assert(static_cast<int>(model::Name::e##Name::INVALID_VALUE_OPENAPI_GENERATED) == 0); \
    static_assert(std::is_void_v<decltype(to_json(std::declval<json&>(),                         \
                                                  std::declval<const model::Name&>()))>);
// Expanding the lists turns every entry into static_asserts, so a class that loses its virtual
// destructor, copy or nothrow move, or a from_json or to_json returning void breaks the build
// rather than a test run; each enumeration must also keep its invalid enumerator at 0, the value a
// default-constructed object holds.
KORVAN_MODEL_CLASSES(KORVAN_CHECK_MODEL)
KORVAN_ENUM_CLASSES(KORVAN_CHECK_ENUM)

#define KORVAN_COUNT(Name) +1
static_assert(0 KORVAN_MODEL_CLASSES(KORVAN_COUNT) == 57);
// KORVAN_COUNT turns each entry into "+1", so with three entries the expression reads 0 +1 +1 +1
// == 3; adding or dropping a class in either list without changing its number here fails the
// build.
static_assert(0 KORVAN_ENUM_CLASSES(KORVAN_COUNT) == 36);

// Parses with json::parse, which throws on malformed text, then decodes through get_to into a
// default-constructed T, so any exception from a from_json reaches the test and any member the
// decoder skips keeps its default.
template <class T>
T decode(const std::string& text) {
    T value;
    json::parse(text).get_to(value);
    return value;
}

TEST(ModelDecoding, EmptyObjectAndNonObjectsLeaveEverythingAtDefaults) {
    // Covers the empty object, arrays, a string, a number, null and a boolean; the array holding
    // an object with "Id" shows the decoder does not look inside arrays for members.
    for (const char* document : {"{}", "[]", "[{\"Id\":\"1\"}]", "\"Id\"", "42", "null", "true"}) {
        SCOPED_TRACE(document);
        // None of these inputs may throw; a non-object document is simply ignored.
        const auto circuit = decode<model::Circuit_v1_7_3_Circuit>(document);
        EXPECT_FALSE(circuit.idIsSet());
        EXPECT_EQ(circuit.getId(), "");
        EXPECT_FALSE(circuit.odata_idIsSet());
        EXPECT_FALSE(circuit.statusIsSet());
        EXPECT_FALSE(circuit.powerEnabledIsSet());
        // The is-set flag and the getter are checked separately, because a getter alone cannot
        // tell an absent false from a present one.
        EXPECT_FALSE(circuit.getPowerEnabled());
        EXPECT_FALSE(circuit.oemIsSet());
        EXPECT_TRUE(circuit.getOem().empty());
        EXPECT_EQ(circuit.getRatedCurrentAmps(), 0.0);
        // An untouched enumeration member holds the invalid value 0, not its first real value
        // "On".
        EXPECT_EQ(
            circuit.getPowerState().getValue(),
            model::Resource_PowerState::eResource_PowerState::INVALID_VALUE_OPENAPI_GENERATED);
        // The nested sensor reads 0.0 with its flag unset, so a reader has to check readingIsSet
        // to tell an absent reading from a real zero.
        EXPECT_EQ(circuit.getPowerWatts().getReading(), 0.0);
        EXPECT_FALSE(circuit.getPowerWatts().readingIsSet());
    }
}

TEST(ModelDecoding, PresentKeysSetValueAndFlagAbsentKeysDoNot) {
    // "id", "ID" and "Id " are near-misses of "Id" that must be ignored, and "Unlisted" is an
    // unknown member that must neither throw nor be stored.
    const auto circuit = decode<model::Circuit_v1_7_3_Circuit>(
        R"({"@odata.id": "/c/1", "Id": "1", "PowerEnabled": false, "RatedCurrentAmps": 16,
            "PolyPhaseCurrentAmps": {"Line2": {"Reading": 7.5}}, "id": "lower", "ID": "upper",
            "Id ": "blank", "Unlisted": {"x": 1}})");
    // The "@odata.id" key is stored under odata_id.
    EXPECT_TRUE(circuit.odata_idIsSet());
    EXPECT_EQ(circuit.getOdata_id(), "/c/1");
    EXPECT_EQ(circuit.getId(), "1");           // only the exact key counts
    EXPECT_TRUE(circuit.powerEnabledIsSet());  // set even though the value is the default
    EXPECT_FALSE(circuit.getPowerEnabled());
    EXPECT_EQ(circuit.getRatedCurrentAmps(), 16.0);  // integer JSON number into a double
    EXPECT_FALSE(circuit.nameIsSet());
    // Only Line2 is given, so the nested object's own flags follow its keys independently of the
    // parent's flag.
    const auto current = circuit.getPolyPhaseCurrentAmps();
    EXPECT_TRUE(circuit.polyPhaseCurrentAmpsIsSet());
    EXPECT_FALSE(current.line1IsSet());
    EXPECT_TRUE(current.getLine2().readingIsSet());
    EXPECT_EQ(current.getLine2().getReading(), 7.5);
}

TEST(ModelDecoding, NestedModelGivenNonObjectKeepsDefaultsWithFlagSet) {
    // Unlike strings, numbers or booleans, a nested model given a non-object value does not throw.
    for (const char* value : {"null", "[]", "\"OK\"", "3"}) {
        SCOPED_TRACE(value);
        const auto circuit =
            decode<model::Circuit_v1_7_3_Circuit>(std::string(R"({"Status": )") + value + "}");
        // The key was present, so the parent's flag is set even though nothing inside was decoded.
        EXPECT_TRUE(circuit.statusIsSet());
        EXPECT_FALSE(circuit.getStatus().healthIsSet());
        EXPECT_FALSE(circuit.getStatus().stateIsSet());
    }
}

// Each case places one value of the wrong JSON type at a different depth, including inside a
// nested sensor, a Status condition and Links.
TEST(ModelDecoding, WrongJsonTypesRaiseTypeError302WithTheLibraryText) {
    struct Case {
        const char* document;
        const char* what;
    };
    const Case cases[] = {
        {R"({"PolyPhaseVoltage": {"Line1ToNeutral": {"Reading": null}}})",
         "type must be number, but is null"},
        {R"({"PolyPhaseCurrentAmps": {"Neutral": {"Reading": "7"}}})",
         "type must be number, but is string"},
        {R"({"Id": 5})", "type must be string, but is number"},
        {R"({"Name": null})", "type must be string, but is null"},
        {R"({"PowerEnabled": "yes"})", "type must be boolean, but is string"},
        {R"({"PowerEnabled": null})", "type must be boolean, but is null"},
        {R"({"Status": {"Conditions": {}}})", "type must be array, but is object"},
        {R"({"Status": {"Conditions": null}})", "type must be array, but is null"},
        {R"({"Oem": []})", "type must be object, but is array"},
        {R"({"Oem": null})", "type must be object, but is null"},
        {R"({"PowerState": 3})", "type must be string, but is number"},
        {R"({"PowerState": null})", "type must be string, but is null"},
        {R"({"Links": {"Outlets@odata.count": true}})", "type must be number, but is boolean"},
        {R"({"Status": {"Conditions": [{"MessageArgs": [1]}]}})",
         "type must be string, but is number"},
    };
    // Any exception other than json::type_error escapes the catch and fails the test as an
    // uncaught exception; no exception at all is reported by ADD_FAILURE.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        try {
            decode<model::Circuit_v1_7_3_Circuit>(c.document);
            ADD_FAILURE() << "no error";
        } catch (const json::type_error& e) {
            // 302 is the library's id for a type mismatch, and the message is the library's own
            // text after its prefix.
            EXPECT_EQ(e.id, 302);
            EXPECT_EQ(std::string(e.what()),
                      std::string("[json.exception.type_error.302] ") + c.what);
        }
    }
}

TEST(ModelDecoding, IntegerMembersTakeAnyNumberTruncatingFloats) {
    struct Case {
        const char* count;
        int64_t expected;
    };
    // Fractions are truncated toward zero (2.9 gives 2, -2.9 gives -2), a negative count passes
    // unchecked, and 9007199254740993 is 2^53 + 1, which a double cannot hold, so it must be read
    // as an integer to come out exact.
    for (const auto& c : {Case{"3", 3}, Case{"2.9", 2}, Case{"-2.9", -2}, Case{"0.0", 0},
                          Case{"9007199254740993", 9007199254740993}, Case{"-1", -1}}) {
        SCOPED_TRACE(c.count);
        const auto metrics = decode<model::ThermalMetrics_v1_3_2_ThermalMetrics>(
            std::string(R"({"TemperatureReadingsCelsius@odata.count": )") + c.count + "}");
        // The count companion has its own flag, separate from its array's.
        EXPECT_TRUE(metrics.temperatureReadingsCelsius_odata_countIsSet());
        EXPECT_EQ(metrics.getTemperatureReadingsCelsius_odata_count(), c.expected);
    }
}

TEST(ModelDecoding, FloatBeyondTheIntegerRangeIsRefusedNotConverted) {
    // Converting such a value to a 64-bit integer has no defined result.
    for (const char* count : {"1e300", "-1e19", "9223372036854775808.0"}) {
        SCOPED_TRACE(count);
        EXPECT_THROW(
            decode<model::ThermalMetrics_v1_3_2_ThermalMetrics>(
                std::string(R"({"TemperatureReadingsCelsius@odata.count": )") + count + "}"),
            json::out_of_range);
    }
}

TEST(ModelDecoding, CountCompanionIsIndependentOfItsArray) {
    // The count says 3 while the array holds 4 entries: nothing cross-checks the two, and each
    // empty object decodes with every flag unset.
    const auto metrics = decode<model::ThermalMetrics_v1_3_2_ThermalMetrics>(
        R"({"TemperatureReadingsCelsius@odata.count": 3,
            "TemperatureReadingsCelsius": [{"DeviceName": "A", "Reading": 230}, {}, {}, {}]})");
    EXPECT_EQ(metrics.getTemperatureReadingsCelsius_odata_count(), 3);
    const auto readings = metrics.getTemperatureReadingsCelsius();
    ASSERT_EQ(readings.size(), 4u);
    EXPECT_EQ(readings[0].getDeviceName(), "A");
    EXPECT_EQ(readings[0].getReading(), 230.0);
    EXPECT_FALSE(readings[1].readingIsSet());

    // With only the count present, the array keeps its empty default and its flag stays false,
    // while the count is still stored.
    const auto countOnly = decode<model::ThermalMetrics_v1_3_2_ThermalMetrics>(
        R"({"TemperatureReadingsCelsius@odata.count": 2})");
    EXPECT_FALSE(countOnly.temperatureReadingsCelsiusIsSet());
    EXPECT_TRUE(countOnly.getTemperatureReadingsCelsius().empty());
    EXPECT_EQ(countOnly.getTemperatureReadingsCelsius_odata_count(), 2);
}

TEST(ModelDecoding, OemIsCopiedAsJson) {
    // The values mix an object, an array holding an integer, a float and null, and a string, so
    // the copy has to keep every JSON kind as it came.
    const auto circuit = decode<model::Circuit_v1_7_3_Circuit>(
        R"({"Oem": {"Tarvos": {"Inlet": [1, 2.5, null]}, "Other": "x"}})");
    EXPECT_TRUE(circuit.oemIsSet());
    const auto oem = circuit.getOem();
    // Each top-level Oem key becomes one map entry, here two.
    ASSERT_EQ(oem.size(), 2u);
    EXPECT_EQ(oem.at("Tarvos"), json::parse(R"({"Inlet": [1, 2.5, null]})"));
    EXPECT_EQ(oem.at("Other"), "x");
}

TEST(ModelDecoding, ReferencesAndInlineResources) {
    // Reference objects carry only "@odata.id", Redundancy entries are whole objects, and a
    // condition nests a LogEntry reference, so the document covers all three ways one resource
    // points at another.
    const auto manager = decode<model::Manager_v1_18_4_Manager>(R"({
        "Links": {"ManagerForChassis": [{"@odata.id": "/redfish/v1/Chassis/1"}]},
        "NetworkProtocol": {"@odata.id": "/redfish/v1/Managers/1/NetworkProtocol"},
        "Redundancy": [{"Mode": "N+m", "Name": "Pair"}],
        "Status": {"Conditions": [{"Severity": "Critical",
                                   "LogEntry": {"@odata.id": "/redfish/v1/Log/Entries/3"}}]}})");
    const auto chassis = manager.getLinks().getManagerForChassis();
    ASSERT_EQ(chassis.size(), 1u);
    // Links entries and NetworkProtocol expose their target through getOdata_id.
    EXPECT_EQ(chassis[0].getOdata_id(), "/redfish/v1/Chassis/1");
    EXPECT_EQ(manager.getNetworkProtocol().getOdata_id(), "/redfish/v1/Managers/1/NetworkProtocol");
    // Redundancy entries are carried inline.
    const auto redundancy = manager.getRedundancy();
    ASSERT_EQ(redundancy.size(), 1u);
    EXPECT_EQ(redundancy[0].getName(), "Pair");
    // The text "N+m" maps to the enumerator N_M.
    EXPECT_EQ(redundancy[0].getMode().getValue(),
              model::Redundancy_v1_6_0_RedundancyMode::eRedundancy_v1_6_0_RedundancyMode::N_M);
    // A condition's log entry is a whole LogEntry model; only its "@odata.id" came.
    const auto conditions = manager.getStatus().getConditions();
    ASSERT_EQ(conditions.size(), 1u);
    // The explicit type shows that getLogEntry hands back the full LogEntry model.
    const model::LogEntry_v1_15_6_LogEntry entry = conditions[0].getLogEntry();
    EXPECT_TRUE(conditions[0].logEntryIsSet());
    EXPECT_EQ(entry.getOdata_id(), "/redfish/v1/Log/Entries/3");
    // Apart from odata_id, the entry keeps every member at its default with its flag unset.
    EXPECT_FALSE(entry.idIsSet());
    EXPECT_FALSE(entry.messageIsSet());
}

// Texts of an enumeration in value order, value 1 first.
template <class E>
std::vector<std::string> enumerationTexts() {
    // Walks raw values upward from 1 and stops at the first one whose encoding is not a string;
    // for Resource_Health, 1 to 3 give "OK", "Warning" and "Critical" and 4 encodes as an empty
    // object, so three texts come back.
    std::vector<std::string> texts;
    // The walk assumes values run without gaps from 1; a gap would end the list early.
    for (int value = 1;; ++value) {
        E e;
        // The value is set through a cast because every enumeration nests its own enum type, which
        // decltype picks up from getValue.
        e.setValue(static_cast<decltype(e.getValue())>(value));
        json j;
        to_json(j, e);
        if (!j.is_string()) return texts;
        texts.push_back(j.get<std::string>());
        // Each text decodes back to its own value.
        EXPECT_EQ(static_cast<int>(j.get<E>().getValue()), value) << texts.back();
    }
}

// The expected lists fix each text's numeric value, so inserting or reordering enumerators in the
// models fails here.
TEST(ModelEnumerations, HolderEnumerationsHaveTheirValuesInOrder) {
    using V = std::vector<std::string>;
    EXPECT_EQ(enumerationTexts<model::Resource_Health>(), (V{"OK", "Warning", "Critical"}));
    // Resource_State has thirteen values, so the walk must reach 13 before the encoding stops
    // being a string.
    EXPECT_EQ(
        enumerationTexts<model::Resource_State>(),
        (V{"Enabled", "Disabled", "StandbyOffline", "StandbySpare", "InTest", "Starting", "Absent",
           "UnavailableOffline", "Deferring", "Quiesced", "Updating", "Qualified", "Degraded"}));
    EXPECT_EQ(enumerationTexts<model::Resource_PowerState>(),
              (V{"On", "Off", "PoweringOn", "PoweringOff", "Paused"}));
    EXPECT_EQ(enumerationTexts<model::Circuit_v1_7_3_CircuitType>(),
              (V{"Mains", "Branch", "Subfeed", "Feeder", "Bus"}));
    EXPECT_EQ(enumerationTexts<model::Circuit_v1_7_3_VoltageType>(), (V{"AC", "DC"}));
    EXPECT_EQ(enumerationTexts<model::Circuit_PhaseWiringType>(),
              (V{"OnePhase3Wire", "TwoPhase3Wire", "OneOrTwoPhase3Wire", "TwoPhase4Wire",
                 "ThreePhase4Wire", "ThreePhase5Wire"}));
    EXPECT_EQ(enumerationTexts<model::Manager_v1_18_4_ManagerType>(),
              (V{"ManagementController", "EnclosureManager", "BMC", "RackManager",
                 "AuxiliaryController", "Service"}));
    // Texts that are no identifiers still round-trip.
    EXPECT_EQ(enumerationTexts<model::LogEntry_v1_15_6_LogEntryCode>().at(0), "Assert");
    EXPECT_EQ(enumerationTexts<model::Redundancy_v1_6_0_RedundancyMode>().at(1), "N+m");
}

TEST(ModelEnumerations, PausedIsTheFifthPowerState) {
    // Decodes through the json get path rather than from_json called by hand, as a holder would.
    const auto state = json("Paused").get<model::Resource_PowerState>();
    // Paused is 5 because it comes fifth in the order checked above, after On, Off, PoweringOn and
    // PoweringOff.
    EXPECT_EQ(static_cast<int>(state.getValue()), 5);
    EXPECT_EQ(state.getValue(), model::Resource_PowerState::eResource_PowerState::PAUSED);
    json encoded;
    to_json(encoded, state);
    // Encoding the decoded value gives back the same text, so this value round-trips.
    EXPECT_EQ(encoded, "Paused");
}

TEST(ModelEnumerations, EncodingDefaultAndOutOfRangeValues) {
    json encoded;
    // A default-constructed enumeration encodes as the enumerator's name, not as null or an empty
    // string.
    to_json(encoded, model::Resource_Health());
    EXPECT_EQ(encoded, "INVALID_VALUE_OPENAPI_GENERATED");

    model::Resource_Health outside;
    // 4 is one past Critical, the last Resource_Health value.
    outside.setValue(static_cast<model::Resource_Health::eResource_Health>(4));
    to_json(encoded, outside);
    // Encoding an out-of-range value replaces the earlier string in encoded with an empty object.
    EXPECT_EQ(encoded, json::object());
    // The empty object is no string, so reading it as one throws json::type_error.
    EXPECT_THROW(encoded.get<std::string>(), json::type_error);
}

TEST(ModelEnumerations, UnknownTextsAreRejectedWithTheTypeName) {
    struct Case {
        // Each case is a closure, so a decode that throws something else escapes the catch below
        // and fails the test.
        std::function<void()> decode;
        const char* what;
    };
    // Matching is exact: a wrong case ("ok"), a trailing space ("OK ") and the empty text are
    // refused, and the message names the nested enum type and quotes the text verbatim, which
    // leaves two spaces where the text is empty.
    const Case cases[] = {
        {[] { json("ok").get<model::Resource_Health>(); },
         "Unexpected value ok in json cannot be converted to enum of type "
         "Resource_Health::eResource_Health"},
        {[] { json("INVALID_VALUE_OPENAPI_GENERATED").get<model::Resource_Health>(); },
         "Unexpected value INVALID_VALUE_OPENAPI_GENERATED in json cannot be converted to enum "
         "of type Resource_Health::eResource_Health"},
        {[] { json("").get<model::Resource_State>(); },
         "Unexpected value  in json cannot be converted to enum of type "
         "Resource_State::eResource_State"},
        {[] { decode<model::Manager_v1_18_4_Manager>(R"({"ManagerType": "Blade"})"); },
         "Unexpected value Blade in json cannot be converted to enum of type "
         "Manager_v1_18_4_ManagerType::eManager_v1_18_4_ManagerType"},
        {[] { decode<model::Circuit_v1_7_3_Circuit>(R"({"PlugType": "Schuko"})"); },
         "Unexpected value Schuko in json cannot be converted to enum of type "
         "Circuit_PlugType::eCircuit_PlugType"},
        {[] { decode<model::Circuit_v1_7_3_Circuit>(R"({"Status": {"Health": "OK "}})"); },
         "Unexpected value OK  in json cannot be converted to enum of type "
         "Resource_Health::eResource_Health"},
    };
    // Unknown texts raise std::invalid_argument, not a json exception, so a caller catching only
    // json errors does not see them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.decode();
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.what);
        }
    }
}

TEST(ModelDecoding, OwnFixturesDecodeCompletely) {
    // The fixtures are read through dataFixture and decoded in full, so a type error anywhere in
    // them throws and fails the test before any value is checked.
    const auto mains = decode<model::Circuit_v1_7_3_Circuit>(dataFixture("mains.json"));
    EXPECT_EQ(mains.getPolyPhaseVoltage().getLine3ToNeutral().getReading(), 230.6);
    // "AC200To240V"-style texts map to enumerators such as AC200TO240V.
    EXPECT_EQ(mains.getNominalVoltage().getValue(),
              model::Circuit_NominalVoltageType::eCircuit_NominalVoltageType::AC200TO240V);
    const auto branch = decode<model::Circuit_v1_7_3_Circuit>(dataFixture("branch.json"));
    // A branch circuit links to its source circuit through a reference object.
    EXPECT_EQ(branch.getLinks().getSourceCircuit().getOdata_id(),
              "/redfish/v1/PowerEquipment/PowerShelves/1/Mains/1");
    const auto manager = decode<model::Manager_v1_18_4_Manager>(dataFixture("manager.json"));
    // The serial console's connect types decode as an array of enumerations, here one entry.
    EXPECT_EQ(manager.getSerialConsole().getConnectTypesSupported().size(), 1u);
    const auto psu = decode<model::PowerSupply_v1_5_4_PowerSupply>(dataFixture("psu.json"));
    // The location is three levels deep: Location, PartLocation and ServiceLabel.
    EXPECT_EQ(psu.getLocation().getPartLocation().getServiceLabel(), "PSU1");
    // at(0) throws std::out_of_range when the fixture has no efficiency rating, so an empty list
    // fails the test instead of reading past the end.
    EXPECT_EQ(psu.getEfficiencyRatings().at(0).getEfficiencyPercent(), 96.2);
    const auto thermal =
        decode<model::ThermalMetrics_v1_3_2_ThermalMetrics>(dataFixture("thermal.json"));
    // The summary decodes a nested sensor excerpt whose reading is written in the fixture text.
    EXPECT_EQ(thermal.getTemperatureSummaryCelsius().getExhaust().getReading(), 38.0);
}

}  // namespace
