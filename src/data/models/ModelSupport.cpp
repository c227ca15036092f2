/*
 * Implements the shared decoding helpers of the model family. find and findArray locate an
 * optional key. The convert overloads check one JSON value's type before taking it. The read
 * overloads combine the two, so a member and its is-set flag change only once conversion succeeds.
 * Type mismatches are all raised through throwTypeError as the JSON library's type_error 302, so
 * callers handle one exception family. Enumerations map to and from their texts by 1-based
 * position, keeping 0 for the invalid value.
 */
#include "data/models/ModelSupport.hpp"

#include <cstdio>
#include <stdexcept>

namespace org::openapitools::server::model::support {

// Looks the key up without inserting it, which operator[] would do; a j that is not an object
// counts as having no keys rather than throwing.
const nlohmann::json* find(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    const auto& object = j.get_ref<const nlohmann::json::object_t&>();
    const auto it = object.find(std::string_view(key));
    return it == object.end() ? nullptr : &it->second;
}

void throwTypeError(const char* expected, const nlohmann::json& found) {
    // Passing &found lets the library attach the value's position in the document to the message
    // when its diagnostics are enabled.
    throw nlohmann::json::type_error::create(
        302, nlohmann::detail::concat("type must be ", expected, ", but is ", found.type_name()),
        &found);
}

void convert(const nlohmann::json& j, std::string& value) {
    if (!j.is_string()) throwTypeError("string", j);
    value = j.get_ref<const std::string&>();
}

void convert(const nlohmann::json& j, double& value) {
    // is_number admits signed, unsigned and floating values, so an integer 3 is taken as 3.0.
    if (!j.is_number()) throwTypeError("number", j);
    value = j.get<double>();
}

void convert(const nlohmann::json& j, int64_t& value) {
    if (!j.is_number()) throwTypeError("number", j);
    if (j.is_number_float()) {
        // Truncated like any conversion, but a value beyond the 64-bit range has no integer
        // and is refused rather than converted with undefined behaviour.
        const double d = j.get<double>();
        // The negated test also refuses NaN, since every comparison with NaN is false; the upper
        // bound is exclusive because 2^63 itself does not fit in int64_t.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", d);
            throw nlohmann::json::out_of_range::create(
                406, std::string("number overflow converting ") + text + " to a 64-bit integer",
                &j);
        }
        // The cast truncates toward zero: 3.9 becomes 3 and -3.9 becomes -3.
        value = static_cast<int64_t>(d);
        return;
    }
    value = j.get<int64_t>();
}

void convert(const nlohmann::json& j, bool& value) {
    if (!j.is_boolean()) throwTypeError("boolean", j);
    value = j.get<bool>();
}

template <class T>
static void readValue(const nlohmann::json& j, const char* key, T& value, bool& isSet) {
    // A missing key leaves both value and flag untouched; the primitive convert overloads throw
    // before assigning, so a failed conversion leaves them as they were too.
    if (const nlohmann::json* found = find(j, key)) {
        convert(*found, value);
        isSet = true;
    }
}

void read(const nlohmann::json& j, const char* key, std::string& value, bool& isSet) {
    readValue(j, key, value, isSet);
}
void read(const nlohmann::json& j, const char* key, double& value, bool& isSet) {
    readValue(j, key, value, isSet);
}
void read(const nlohmann::json& j, const char* key, int64_t& value, bool& isSet) {
    readValue(j, key, value, isSet);
}
void read(const nlohmann::json& j, const char* key, bool& value, bool& isSet) {
    readValue(j, key, value, isSet);
}

void read(const nlohmann::json& j, const char* key, Oem& value, bool& isSet) {
    if (const nlohmann::json* found = find(j, key)) {
        if (!found->is_object()) throwTypeError("object", *found);
        const auto& object = found->get_ref<const nlohmann::json::object_t&>();
        // Replaces any earlier Oem content wholesale rather than merging into it.
        value = Oem(object.begin(), object.end());
        isSet = true;
    }
}

const nlohmann::json* findArray(const nlohmann::json& j, const char* key) {
    const nlohmann::json* found = find(j, key);
    // An absent key returns null without error, but a present value of any other type, null
    // included, throws.
    if (found && !found->is_array()) throwTypeError("array", *found);
    return found;
}

int enumFromJson(const nlohmann::json& j, std::span<const char* const> texts,
                 const char* typeName) {
    if (!j.is_string()) throwTypeError("string", j);
    const auto& text = j.get_ref<const std::string&>();
    for (size_t i = 0; i < texts.size(); ++i) {
        // Matching is exact and case-sensitive; position 0 maps to 1, so 0 stays free for the
        // invalid value. For example, with texts {"On","Off"}, "Off" becomes 2.
        if (text == texts[i]) return static_cast<int>(i) + 1;
    }
    throw std::invalid_argument("Unexpected value " + text + " in json" +
                                " cannot be converted to enum of type " + typeName);
}

void enumToJson(nlohmann::json& j, int value, std::span<const char* const> texts) {
    // Starting from an empty object means a negative or too large value leaves {} instead of
    // whatever j held before.
    j = nlohmann::json::object();
    if (value == 0) {
        j = "INVALID_VALUE_OPENAPI_GENERATED";
    } else if (value > 0 && static_cast<size_t>(value) <= texts.size()) {
        // With texts {"On","Off"}, value 2 writes "Off".
        j = texts[static_cast<size_t>(value) - 1];
    }
}

}  // namespace org::openapitools::server::model::support
