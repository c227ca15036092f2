// The public DMTF power-shelf mockup (third_party/redfish-mockups) read by the data holders:
// every Circuit, Manager, PowerSupply and ThermalMetrics document in it goes through the
// holders that read that kind of resource, which must store it without logging an error.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/ACInput.hpp"
#include "data/DCOutput.hpp"
#include "data/DeviceInfo.hpp"
#include "data/PSUInfo.hpp"
#include "data/Thermal.hpp"
#include "support/FileText.hpp"
#include "support/LogCapture.hpp"

namespace korvan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::LogCapture;
using test::readFileText;

struct MockupDocument {
    std::string path;  // relative to the mockup folder
    std::string kind;  // resource type named by @odata.type ("Circuit", ...); empty: not JSON
    std::string body;
};

// The document's text member `key`, "" if it has none.
std::string textOf(const json& document, const char* key) {
    const auto member = document.find(key);
    return member != document.end() && member->is_string() ? member->get<std::string>() : "";
}

// Feeds one document to every holder that reads its kind and checks what the holder stored.
using HolderRead = std::function<void(const http::Response&, const json&)>;

const std::map<std::string, HolderRead>& holderReads() {
    static const std::map<std::string, HolderRead> reads = {
        {"Circuit",
         [](const http::Response& response, const json& document) {
             ACInput input;
             input.processResponse(response);
             EXPECT_EQ(input.id, textOf(document, "Id")) << "ACInput";
             DCOutput output;
             output.processResponse(response);
             EXPECT_EQ(output.id, textOf(document, "Id")) << "DCOutput";
         }},
        {"Manager",
         [](const http::Response& response, const json& document) {
             DeviceInfo info;
             info.processResponse(response);
             EXPECT_EQ(info.id, textOf(document, "Id"));
         }},
        {"PowerSupply",
         [](const http::Response& response, const json& document) {
             PSUInfo supplies;
             supplies.processResponse(response, 1);
             ASSERT_EQ(supplies.supplies.size(), 1u);
             EXPECT_EQ(supplies.supplies[0].id, textOf(document, "Id"));
         }},
        {"ThermalMetrics",
         [](const http::Response& response, const json& document) {
             Thermal thermal;
             thermal.processResponse(response);
             const auto readings = document.find("TemperatureReadingsCelsius");
             EXPECT_EQ(thermal.temperatures.size(),
                       readings != document.end() && readings->is_array() ? readings->size() : 0u);
         }},
    };
    return reads;
}

// Every JSON document under the mockup folder whose @odata.type is a kind the holders read,
// and every .json file that is not JSON at all, in path order.
std::vector<MockupDocument> mockupDocuments() {
    const fs::path root(KORVAN_MOCKUP_DIR);
    std::vector<MockupDocument> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file() || it->path().extension() != ".json") continue;
        MockupDocument document{fs::relative(it->path(), root).generic_string(), "",
                                readFileText(it->path())};
        const json parsed = json::parse(document.body, nullptr, false);
        if (!parsed.is_discarded()) {
            const auto type = parsed.is_object() ? parsed.find("@odata.type") : parsed.end();
            if (type == parsed.end() || !type->is_string()) continue;
            const std::string typeName = type->get<std::string>();  // "#Circuit.v1_9_0.Circuit"
            document.kind = typeName.substr(1, typeName.find('.') - 1);
            if (!holderReads().contains(document.kind)) continue;
        }
        found.push_back(std::move(document));
    }
    if (error) ADD_FAILURE() << root << ": " << error.message();
    std::ranges::sort(found, {}, &MockupDocument::path);
    return found;
}

TEST(MockupDecode, HoldersStoreEveryPowerShelfDocument) {
    std::map<std::string, int> kinds;
    for (const auto& document : mockupDocuments()) {
        SCOPED_TRACE(document.path);
        ++kinds[document.kind];
        if (document.kind.empty()) {
            ADD_FAILURE() << "not a JSON document";
            continue;
        }
        LogCapture log;
        holderReads().at(document.kind)(http::Response(200, document.body),
                                        json::parse(document.body));
        for (const auto& line : log.lines()) ADD_FAILURE() << line.context << ": " << line.message;
    }
    // A misplaced folder or a filter that drops a kind must not pass as a run over nothing.
    EXPECT_GE(kinds["Circuit"], 1) << KORVAN_MOCKUP_DIR;
    EXPECT_GE(kinds["Manager"], 1) << KORVAN_MOCKUP_DIR;
    EXPECT_GE(kinds["PowerSupply"], 1) << KORVAN_MOCKUP_DIR;
}

}  // namespace
}  // namespace korvan
