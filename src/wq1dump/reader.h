// Reading any WQ1 worksheet: files saved by the spreadsheet program, keldy's own, and
// files of the older label layout. Records it does not show are skipped by their length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldy::wq1dump {

/// One record as it stands in the file; `body` points into the bytes that were read.
struct Record {
  std::size_t offset = 0;  ///< of its opcode, from the start of the file
  std::uint16_t opcode = 0;
  std::span<const std::uint8_t> body;
};

enum class CellKind { Blank, Integer, Number, Label, Formula };

/// How a file lays out its labels after the prefix byte.
enum class LabelLayout {
  Counted,    ///< a length byte, then the text: the spreadsheet program's and keldy's
  ZeroEnded,  ///< the text, then a zero byte: older keldy files
};

/// A cell record decoded: `BLANK`, `INTEGER`, `NUMBER`, `LABEL` or `FORMULA`.
struct Cell {
  CellKind kind = CellKind::Blank;
  std::size_t offset = 0;  ///< of its record
  std::uint8_t format = 0;
  std::uint16_t column = 0;
  std::uint16_t row = 0;
  std::int16_t integer = 0;  ///< Integer cells
  double number = 0;         ///< Number cells, and a formula's cached result
  std::uint8_t prefix = 0;   ///< Label cells: the alignment character
  std::string text;          ///< Label cells: the text's bytes, in the writer's code page
};

/// First and last column and row: a `DIMENSIONS` record's first four fields as the file
/// gives them, or the places of cells.
struct Range {
  std::int32_t beg_col = 0, beg_row = 0, end_col = 0, end_row = 0;
  bool operator==(const Range&) const = default;
};

/// A whole file: every record from `BOF` to `END`, the first `DIMENSIONS` if any, and
/// the cells in file order, at most one at each place.
struct Book {
  std::vector<Record> records;
  std::optional<Range> dimensions;
  std::vector<Cell> cells;
  LabelLayout layout = LabelLayout::Counted;  ///< Counted also when the file has no labels
  std::size_t after_end = 0;                  ///< bytes that follow the `END` record, ignored
};

/// What is wrong with a file that cannot be read; `offset` is where it was found.
struct ReadError {
  std::size_t offset = 0;
  std::string what;
};

inline constexpr std::uint16_t kBofOpcode = 0x00, kDimensionsOpcode = 0x06;

/// The range of a `DIMENSIONS` record of 8 bytes or more.
Range range_of(const Record& dimensions);

/// The name of a record kind of the WQ1 format ("BOF", "COLW1", ...); "" for an unknown one.
std::string_view record_name(std::uint16_t opcode);

/// "LABEL" for a known kind, "opcode 150 (0x0096)" for any other.
std::string describe(std::uint16_t opcode);

/// Reads a WQ1 file: `BOF` of version 0x5120 first, then any records up to `END`, each
/// within the file. Cell records must have the length of their kind; every label must fit
/// one layout, the same for the whole file (Counted when every label fits it, else
/// ZeroEnded when every label fits that); no two cells may share a place. False and `err`
/// filled for the first fault in the file.
bool read(std::span<const std::uint8_t> bytes, Book& out, ReadError& err);

/// Rows and columns that a range covers, for cells that have a value (not `BLANK`).
/// Empty when there are none.
std::optional<Range> cell_extent(const Book& book);

}  // namespace keldy::wq1dump
