#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace korvan::test {

// The whole file as a string; tests compare and parse files they did not write themselves
// (fixtures, staged installs, configuration templates), and a missing one must fail loudly.
inline std::string readFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A shelf document from tests/data/fixtures, as the holders receive it.
inline std::string dataFixture(const std::string& name) {
    return readFileText(std::filesystem::path(KORVAN_SOURCE_DIR) / "tests/data/fixtures" / name);
}

}  // namespace korvan::test
