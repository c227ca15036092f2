// Decodes Redfish documents with the model family and says which decode and why others fail.
// Built and run by tools/check_mockups.sh; a development check, not a test.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "data/models/Models.hpp"

namespace model = org::openapitools::server::model;

// Default-constructs T and fills it through the model's JSON conversion; the value is discarded,
// and any exception from the decode reaches main's catch.
template <class T>
void decodeAs(const nlohmann::json& document) {
    T value;
    document.get_to(value);
}

int main(int argc, char** argv) {
    // Exit code 2 marks a usage error, kept apart from 1 (some decode failed).
    if (argc < 2) {
        std::cerr << "usage: check_mockups <mockup directory>\n";
        return 2;
    }
    int decoded = 0, failed = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
        // Scans the whole tree, but only regular files ending in ".json" are checked.
        if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        nlohmann::json document;
        try {
            document = nlohmann::json::parse(in);
        } catch (const std::exception& e) {
            continue;
        }
        if (!document.is_object() || !document.contains("@odata.type") ||
            !document["@odata.type"].is_string())
            continue;
        const std::string type = document["@odata.type"];
        // Takes the text between the leading character and the first dot, e.g.
        // "#Manager.v1_18_4.Manager": find gives 8, so substr(1, 7) yields "Manager".
        const std::string kind = type.substr(1, type.find('.') - 1);
        try {
            if (kind == "Circuit") {
                decodeAs<model::Circuit_v1_7_3_Circuit>(document);
            } else if (kind == "Manager") {
                decodeAs<model::Manager_v1_18_4_Manager>(document);
            } else if (kind == "PowerSupply") {
                decodeAs<model::PowerSupply_v1_5_4_PowerSupply>(document);
            } else if (kind == "ThermalMetrics") {
                decodeAs<model::ThermalMetrics_v1_3_2_ThermalMetrics>(document);
            } else {
                // Other resource kinds have no model mapped here and stay out of both counts.
                continue;
            }
            ++decoded;
            std::cout << "ok    " << type << "  " << entry.path().string() << "\n";
        } catch (const std::exception& e) {
            ++failed;
            std::cout << "FAIL  " << type << "  " << entry.path().string() << "\n      " << e.what()
                      << "\n";
        }
    }
    std::cout << decoded << " decoded, " << failed << " failed\n";
    // Any single failure makes the run exit with 1.
    return failed == 0 ? 0 : 1;
}
