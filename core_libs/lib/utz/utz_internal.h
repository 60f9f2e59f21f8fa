// The packed tables behind utz.h, for the lookups and their tests only.
#pragma once

#include "utz/utz.h"

#include <array>
#include <cstddef>
#include <span>

namespace utz_data {

inline constexpr size_t ZoneDefinitionCount = 86;
inline constexpr size_t RuleRowCount = 57;
inline constexpr size_t LetterCount = 5;

extern const std::array<uzone_packed_t, ZoneDefinitionCount> zone_definitions;
extern const std::array<utz_rule_packed_t, RuleRowCount> rule_rows;
extern const std::array<const char*, LetterCount> letters;
// The whole names block, its closing empty name included.
extern const std::span<const char> names_block;

} // namespace utz_data
