#pragma once

// Decoding rules shared by every class of the Redfish model family, so that each generated
// property is one call. The rules:
// - every key is optional and matched exactly; a value that is not a JSON object leaves the
//   whole model at its defaults;
// - a key that is present sets its is-set flag once its value converted;
// - strings, numbers, booleans, arrays and Oem maps insist on their JSON type (null included)
//   and fail with the JSON library's type error 302; integers accept any number, a floating
//   value being truncated;
// - a nested model given a non-object (null included) keeps its defaults, flag set.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Value semantics for a class with a virtual destructor: copies and moves stay available.
#define KORVAN_MODEL_VALUE_TYPE(Class)        \
    Class() = default;                        \
    virtual ~Class() = default;               \
    Class(const Class&) = default;            \
    Class(Class&&) noexcept = default;        \
    Class& operator=(const Class&) = default; \
    Class& operator=(Class&&) noexcept = default;

namespace org::openapitools::server::model::support {

using Oem = std::map<std::string, nlohmann::json>;

// The value stored under key in j, or null when j is no object or lacks the key.
const nlohmann::json* find(const nlohmann::json& j, const char* key);

// The JSON library's type error 302 for a value of the wrong type.
[[noreturn]] void throwTypeError(const char* expected, const nlohmann::json& found);

void read(const nlohmann::json& j, const char* key, std::string& value, bool& isSet);
void read(const nlohmann::json& j, const char* key, double& value, bool& isSet);
void read(const nlohmann::json& j, const char* key, int64_t& value, bool& isSet);
void read(const nlohmann::json& j, const char* key, bool& value, bool& isSet);
void read(const nlohmann::json& j, const char* key, Oem& value, bool& isSet);

// Nested models and enumerations: their own from_json.
template <class T>
void read(const nlohmann::json& j, const char* key, T& value, bool& isSet) {
    if (const nlohmann::json* found = find(j, key)) {
        from_json(*found, value);
        isSet = true;
    }
}

// Single values converted the same way as members (array items use these).
void convert(const nlohmann::json& j, std::string& value);
void convert(const nlohmann::json& j, double& value);
void convert(const nlohmann::json& j, int64_t& value);
void convert(const nlohmann::json& j, bool& value);
template <class T>
void convert(const nlohmann::json& j, T& value) {
    from_json(j, value);
}

// The array stored under key (type error 302 for any other value), or null when absent.
const nlohmann::json* findArray(const nlohmann::json& j, const char* key);

// Arrays decode item by item into a fresh vector; the member changes only on success.
template <class T>
void read(const nlohmann::json& j, const char* key, std::vector<T>& value, bool& isSet) {
    if (const nlohmann::json* array = findArray(j, key)) {
        std::vector<T> items(array->size());
        for (size_t i = 0; i < items.size(); ++i) convert((*array)[i], items[i]);
        value = std::move(items);
        isSet = true;
    }
}

// Enumerations: the index (1-based) of j's text in texts; throws std::invalid_argument naming
// typeName for an unknown text and type error 302 for a non-string.
int enumFromJson(const nlohmann::json& j, std::span<const char* const> texts, const char* typeName);
// Writes the text of value (0 is "INVALID_VALUE_OPENAPI_GENERATED"); a value outside the
// enumeration leaves an empty object.
void enumToJson(nlohmann::json& j, int value, std::span<const char* const> texts);

}  // namespace org::openapitools::server::model::support
