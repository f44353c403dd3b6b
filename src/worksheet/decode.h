// Reading a WQ1 worksheet back, record by record, as keldy writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldy::worksheet {

/// One record as it stands in the file.
struct Record {
  std::size_t offset = 0;  ///< of its opcode, from the start of the file
  std::uint16_t opcode = 0;
  std::vector<std::uint8_t> body;
};

enum class CellKind { Integer, Number, Label };

/// A cell record decoded: `INTEGER` (13), `NUMBER` (14) or `LABEL` (15).
struct Cell {
  CellKind kind = CellKind::Label;
  std::uint8_t format = 0;
  std::uint16_t column = 0;
  std::uint16_t row = 0;
  std::int16_t integer = 0;  ///< Integer cells
  double number = 0;         ///< Number cells
  char prefix = 0;           ///< Label cells: the alignment character
  std::string text;          ///< Label cells: the text after the prefix
};

/// A whole worksheet file: its active range and its cells in file order.
struct Sheet {
  std::int16_t beg_col = 0, beg_row = 0, end_col = 0, end_row = 0;
  std::vector<Cell> cells;
};

/// What is wrong with a file that does not decode; `offset` is where it was found.
struct DecodeError {
  std::size_t offset = 0;
  std::string what;
};

/// The name of a record kind keldy writes ("BOF", "INTEGER", ...); "" for any other opcode.
std::string_view record_name(std::uint16_t opcode);

/// Splits `bytes` into records, up to and including the first `END` record; what follows
/// that record is left to `decode`. False and `err` filled when the framing is broken (a
/// record running past the end of the file); `out` then holds the records before the break.
bool split_records(std::span<const std::uint8_t> bytes, std::vector<Record>& out, DecodeError& err);

/// Decodes a worksheet strictly: `BOF` first (version 0x5120), `DIMENSIONS` second, then
/// cell records of their exact lengths, then `END` with nothing after it but its four
/// zero bytes. Any other record, a wrong length, a label whose prefix is no alignment
/// character, whose length byte is not the length of its text or whose text holds a
/// zero byte, an inverted or negative range, a cell outside the dimensions, two
/// cells at one place, or a missing end is an error; the first one in the file is reported.
bool decode(std::span<const std::uint8_t> bytes, Sheet& out, DecodeError& err);

}  // namespace keldy::worksheet
