// The record kinds by name, and the cell records decoded field by field.
#include "worksheet/format.h"

#include <algorithm>
#include <iterator>

#include "worksheet/fields.h"

namespace keldy::worksheet {

namespace {

// 1 + 2 + 2 bytes; also the offset at which a cell's value or a label's prefix begins.
constexpr std::size_t kPlace = 5;        // a cell's format byte, column and row
// An empty text takes this much in either layout: 5 for the place, 1 for the prefix, then a length
// of 0 or the closing zero.
constexpr std::size_t kLabelMin = 7;     // the place, the prefix and one byte: length or zero
// 5 + 8 + 2 bytes, so the code itself begins at offset 15.
constexpr std::size_t kFormulaMin = 15;  // the place, the cached double, the code's length

bool check_at_least(const Record& r, std::size_t want, DecodeError& err) {
  if (r.body.size() >= want) return true;
  err = DecodeError{r.offset, std::string(record_name(r.opcode)) + " record has a body of " +
                                  count(r.body.size(), "byte") + ", at least " +
                                  std::to_string(want) + " needed"};
  return false;
}

}  // namespace

// The opcode is the index, so the empty strings hold the places of opcodes without a name and must
// stay: BLANK is the 13th entry because its opcode is 12. The view returned points to literals and
// stays valid.
std::string_view record_name(std::uint16_t opcode) {
  // The record kinds of the format that are common to its worksheet files.
  static constexpr std::string_view kNames[] = {
      "BOF",       "END",    "CALCMODE",  "CALCORDER", "SPLIT",    "SYNC",      "DIMENSIONS",
      "WINDOW1",   "COLW1",  "WINTWO",    "COLW2",     "NAME",     "BLANK",     "INTEGER",
      "NUMBER",    "LABEL",  "FORMULA",   "",          "",         "",          "",
      "",          "",       "",          "TABLE",     "QRANGE",   "PRANGE",    "SRANGE",
      "FRANGE",    "KRANGE", "",          "",          "HRANGE",   "",          "",
      "KRANGE2",   "PROTEC", "FOOTER",    "HEADER",    "SETUP",    "MARGINS",   "LABELFMT",
      "TITLES",    "",       "",          "GRAPH",     "NGRAPH",   "CALCCOUNT", "UNFORMATTED",
      "CURSORW12", "",       "STRING",    "",          "",         "",          "PASSWORD",
      "LOCKED",    "",       "",          "",          "QUERY",    "QUERYNAME", "PRINT",
      "PRINTNAME", "GRAPH2", "GRAPHNAME", "ZOOM",      "SYMSPLIT", "NSROWS",    "NSCOLS",
      "RULER",     "NNAME",  "ACOMM",     "AMACRO",    "PARSE",
  };
  // Stops the build when an entry added or dropped shifts one of these names. The entries after
  // FORMULA are not covered, so their positions have to be counted by hand.
  static_assert(kNames[kBofOpcode] == "BOF" && kNames[kEndOpcode] == "END" &&
                kNames[kDimensionsOpcode] == "DIMENSIONS" && kNames[kBlankOpcode] == "BLANK" &&
                kNames[kIntegerOpcode] == "INTEGER" && kNames[kNumberOpcode] == "NUMBER" &&
                kNames[kLabelOpcode] == "LABEL" && kNames[kFormulaOpcode] == "FORMULA");
  // An opcode past the table gives an empty name, which describe turns into its number, as in
  // "opcode 200 (0x00c8)".
  return opcode < std::size(kNames) ? kNames[opcode] : "";
}

std::string describe(std::uint16_t opcode) { return describe_opcode(opcode, record_name(opcode)); }

bool check_length(const Record& r, std::size_t want, DecodeError& err) {
  if (r.body.size() == want) return true;
  err = DecodeError{r.offset, std::string(record_name(r.opcode)) + " record has a body of " +
                                  count(r.body.size(), "byte") + ", not " + std::to_string(want)};
  return false;
}

// The size test comes first: it guards the read of byte 6 and keeps the subtraction from wrapping.
// "abc" fits with byte 6 equal to 3 in a body of 10.
bool fits_counted(std::span<const std::uint8_t> b) {
  return b.size() >= kLabelMin && b[6] == b.size() - kLabelMin &&
         std::find(b.begin() + 7, b.end(), 0) == b.end();
}

// The search stops short of the last byte and so yields its position when no earlier zero is
// found. Only a body of seven bytes ending in zero, the empty text, fits both layouts;
// fits_counted refuses any longer one that ends in zero.
bool fits_zero_ended(std::span<const std::uint8_t> b) {
  return b.size() >= kLabelMin && b.back() == 0 &&
         std::find(b.begin() + 6, b.end() - 1, 0) == b.end() - 1;
}

// Callers pass only the five cell opcodes, as any other lands in the FORMULA case. Each length
// check precedes the first assignment, so `cell` is untouched when false is returned.
bool decode_cell(const Record& r, Cell& cell, DecodeError& err) {
  const auto b = r.body;
  switch (r.opcode) {
    case kBlankOpcode:
      if (!check_length(r, kPlace, err)) return false;
      cell.kind = CellKind::Blank;
      break;
    case kIntegerOpcode:
      if (!check_length(r, kPlace + 2, err)) return false;
      cell.kind = CellKind::Integer;
      cell.integer = s16(b, kPlace);
      break;
    case kNumberOpcode:
      if (!check_length(r, kPlace + 8, err)) return false;
      cell.kind = CellKind::Number;
      cell.number = f64(b, kPlace);
      break;
    case kLabelOpcode:
      if (!check_at_least(r, kLabelMin, err)) return false;
      cell.kind = CellKind::Label;
      cell.prefix = b[5];
      if (fits_counted(b)) {
        cell.text.assign(b.begin() + 7, b.end());
      } else if (fits_zero_ended(b)) {
        // A label that fits neither layout gets no text assigned and still counts as decoded; the
        // strict check_cell refuses it afterwards.
        cell.text.assign(b.begin() + 6, b.end() - 1);
      }
      break;
    default: {  // FORMULA
      if (!check_at_least(r, kFormulaMin, err)) return false;
      // The length follows the cached double: 5 + 8 = 13. The code must fill the rest of the body
      // exactly.
      const std::size_t code = u16(b, 13);
      if (b.size() - kFormulaMin != code) {
        err = DecodeError{r.offset + kRecordHeader + 13,
                          "FORMULA code length is " + std::to_string(code) +
                              " but the record holds " + count(b.size() - kFormulaMin, "byte") +
                              " of code"};
        return false;
      }
      cell.kind = CellKind::Formula;
      cell.number = f64(b, kPlace);
      break;
    }
  }
  // Shared by all kinds and read last, once each case has made sure of at least the five bytes of
  // the place.
  cell.offset = r.offset;
  cell.format = b[0];
  cell.column = u16(b, 1);
  cell.row = u16(b, 3);
  return true;
}

// Gives the words alone; the caller adds the offset, as check_place does.
std::string outside_the_sheet(const Cell& cell) {
  return "cell at column " + std::to_string(cell.column) + ", row " + std::to_string(cell.row) +
         " is outside the sheet WQ1 holds";
}

}  // namespace keldy::worksheet
