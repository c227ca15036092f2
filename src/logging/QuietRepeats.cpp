/*
 * Decides per failure whether to log it, comparing texts by shape so that changing numbers do not
 * count as a new failure.
 */
#include "logging/QuietRepeats.hpp"

#include <fmt/format.h>

namespace korvan::logging {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text with every run of digits as one '#'.
std::string shapeOf(const std::string& text) {
    // E.g. "retry 12 in 300 ms" becomes "retry # in # ms".
    std::string shape;
    shape.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        if (!isDigit(text[at])) {
            shape += text[at];
        } else if (at == 0 || !isDigit(text[at - 1])) {
            shape += '#';
        }
    }
    return shape;
}

}  // namespace

std::optional<std::string> QuietRepeats::admit(const std::string& text, Clock::time_point now) {
    std::string shape = shapeOf(text);
    if (shape != shape_) {
        shape_ = std::move(shape);
        told_ = now;
        repeats_ = 0;
        return text;
    }
    // The count includes this call: with every_ at 10 min and one failure a minute, the tenth
    // repeat reaches 10 min and logs "(repeated 10 times in 10 min)".
    ++repeats_;
    if (now - told_ < every_) return std::nullopt;
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - told_).count();
    std::string line = fmt::format("{} (repeated {} times in {} min)", text, repeats_, minutes);
    told_ = now;
    repeats_ = 0;
    return line;
}

}  // namespace korvan::logging
