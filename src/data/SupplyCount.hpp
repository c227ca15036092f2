#pragma once

namespace korvan {

// Power supply units a shelf holds, numbered from 1. The record keeps a slot for each, and the
// rated capacity table must have a row for every count up to it (checked where it is built).
inline constexpr int supplyUnits = 6;

}  // namespace korvan
