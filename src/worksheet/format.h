// The WQ1 format as its readers see it: the opcodes and names of the record kinds, a
// record, a cell record decoded, and what is wrong with a file that does not read. keldy's
// strict check and wq1dump's reader both take these from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/state.h"

namespace keldy::worksheet {

/// The opcodes that the readers act on; record_name() knows the others by name.
inline constexpr std::uint16_t kBofOpcode = 0x00, kEndOpcode = 0x01, kCalcModeOpcode = 0x02,
                               kCalcOrderOpcode = 0x03, kDimensionsOpcode = 0x06,
                               kColumnWidthOpcode = 0x08, kBlankOpcode = 0x0C,
                               kIntegerOpcode = 0x0D, kNumberOpcode = 0x0E, kLabelOpcode = 0x0F,
                               kFormulaOpcode = 0x10;
/// The version in the body of a WQ1 file's BOF.
inline constexpr std::uint16_t kWq1Version = 0x5120;
/// A record's header: its opcode and the length of its body.
inline constexpr std::size_t kRecordHeader = 4;

/// The sheet a WQ1 file holds: columns 0 to 255, rows 0 to 8191.
inline constexpr std::uint32_t kSheetColumns = kMaxCol + 1, kSheetRows = kMaxRow + 1;

/// The name of a record kind of the format ("BOF", "COLW1", ...); "" for an unknown one.
std::string_view record_name(std::uint16_t opcode);

/// "LABEL" for a known kind, "opcode 150 (0x0096)" for any other.
std::string describe(std::uint16_t opcode);

/// One record as it stands in the file; `body` points into the reader's buffer and stays
/// valid until the next record is read.
struct Record {
  std::uint64_t offset = 0;  ///< of its opcode, from the start of the file
  std::uint16_t opcode = 0;
  std::span<const std::uint8_t> body;
};

enum class CellKind { Blank, Integer, Number, Label, Formula };

/// A cell record decoded: `BLANK`, `INTEGER`, `NUMBER`, `LABEL` or `FORMULA`.
struct Cell {
  CellKind kind = CellKind::Blank;
  std::uint64_t offset = 0;  ///< of its record
  std::uint8_t format = 0;
  std::uint16_t column = 0;
  std::uint16_t row = 0;
  std::int16_t integer = 0;  ///< Integer cells
  double number = 0;         ///< Number cells, and a formula's cached result
  std::uint8_t prefix = 0;   ///< Label cells: the alignment character
  std::string text;          ///< Label cells: the text's bytes, in the writer's code page
};

/// What is wrong with a file that does not read; `offset` is where it was found. When the
/// bytes could not be read at all, `error` holds the system's errno and `what` its text.
struct DecodeError {
  std::uint64_t offset = 0;
  std::string what;
  int error = 0;
};

/// True, with `err` unchanged, when the record's body has exactly `want` bytes.
bool check_length(const Record& r, std::size_t want, DecodeError& err);

/// True when `opcode` is one of the five cell records.
inline bool is_cell(std::uint16_t opcode) {
  return opcode >= kBlankOpcode && opcode <= kFormulaOpcode;
}

/// How a LABEL body lays out its text after the prefix byte. Neither layout's text holds a
/// zero byte, so only the empty label (7 bytes, the last one zero) fits both.
bool fits_counted(std::span<const std::uint8_t> body);     ///< a length byte, then the text
bool fits_zero_ended(std::span<const std::uint8_t> body);  ///< the text, then a zero byte

/// Decodes the cell record `r` (is_cell(r.opcode)): its place, kind and value, each kind
/// checked for its length; for a label the prefix and, in whichever layout the body fits,
/// the text (left empty when it fits neither). False and `err` filled for a wrong length.
bool decode_cell(const Record& r, Cell& cell, DecodeError& err);

/// The places of the sheet a WQ1 file holds, each taken at most once: a bit for each,
/// 256 KiB in all, on the heap once a cell is taken.
class Places {
 public:
  /// True for a place inside the sheet.
  static bool inside(std::uint32_t column, std::uint32_t row) {
    return column < kSheetColumns && row < kSheetRows;
  }
  /// Takes the place (inside the sheet); false when it was taken before.
  bool take(std::uint16_t column, std::uint16_t row) {
    if (taken_.empty()) taken_.resize(kSheetColumns * kSheetRows / 64);  // at the first cell
    const std::uint32_t at = static_cast<std::uint32_t>(row) * kSheetColumns + column;
    const std::uint64_t bit = std::uint64_t{1} << (at % 64);
    std::uint64_t& word = taken_[at / 64];
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }

 private:
  std::vector<std::uint64_t> taken_;
};

/// "cell at column 300, row 2 is outside the sheet WQ1 holds".
std::string outside_the_sheet(const Cell& cell);

}  // namespace keldy::worksheet
