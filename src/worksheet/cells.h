// Cell typing, the two value readings, and the pass that turns the column files into
// cell records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace keldy::worksheet {

/// Cell types, as `parse` returns them.
inline constexpr std::int16_t kNumber = 1;      ///< a digit, exactly one full stop, no letter
inline constexpr std::int16_t kInteger = 2;     ///< a digit, no full stop, no letter
inline constexpr std::int16_t kLetters = 3;     ///< a label holding a letter
inline constexpr std::int16_t kOtherLabel = 4;  ///< any other word, the empty one included

/// The type of a line piece: the word and the character after it, which is not
/// examined (the line feed, or for a long line its 254th character). A word of type
/// kNumber or kInteger is written as one only when the value reading takes every
/// character the typing looked at; otherwise it is a label.
std::int16_t parse(std::string_view piece);

/// The integer a piece reads as (white space, one sign, digits) when it lies in
/// -32768..32767; nullopt beyond, where the piece is written as number_value.
std::optional<std::int16_t> integer_value(std::string_view piece);

/// The number a piece reads as: white space, one sign, digits with at most one full
/// stop; the nearest double, 0 (or -0 after a minus) when no digit is read.
double number_value(std::string_view piece);

/// Prints "Parsing data file...", then appends to the open worksheet `sheet` one cell
/// record per line of the column files 0 to NUMCOLS, column by column, a line's row
/// being its position in its file. Placeholder lines make no cell, lines of rows above
/// 8191 are not read, and a line of 254 or more characters makes one cell of its first
/// 253.
void parseit(const platform::File& sheet, platform::System& sys = platform::real());

}  // namespace keldy::worksheet
