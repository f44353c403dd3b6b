// Reading any WQ1 worksheet: files saved by the spreadsheet program, keldy's own, and
// files of the older label layout, as a pass over the one record stream. Records it does
// not show are skipped by their length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "worksheet/code_page.h"
#include "worksheet/format.h"
#include "worksheet/stream.h"

namespace keldy::wq1dump {

using worksheet::Cell, worksheet::CellKind, worksheet::DecodeError, worksheet::Record;

/// How a file lays out its labels after the prefix byte.
enum class LabelLayout {
  Counted,    ///< a length byte, then the text: the spreadsheet program's and keldy's
  ZeroEnded,  ///< the text, then a zero byte: older keldy files
};

/// First and last column and row: a `DIMENSIONS` record's first four fields as the file
/// gives them, or the places of cells.
struct Range {
  std::int32_t beg_col = 0, beg_row = 0, end_col = 0, end_row = 0;
  bool operator==(const Range&) const = default;
};

/// The range of a `DIMENSIONS` record of 8 bytes or more.
Range range_of(const Record& dimensions);

/// wq1dump's rules over a record stream, one record at a time: `BOF` of version 0x5120
/// first, then any records up to `END`, each within the file. Cell records must have the
/// length of their kind; every label must fit one layout, the same for the whole file; no
/// two cells of the sheet WQ1 holds may share a place (cells outside it are not checked).
/// The first fault in the file is the one reported.
class Reader {
 public:
  explicit Reader(worksheet::RecordStream& stream) : stream_(stream) {}

  enum class Step {
    Record,  ///< record() is the next record, cell() its cell when it is one
    End,     ///< `END` was read: the worksheet is complete
    Fault,   ///< `err` says what is wrong and where
  };
  Step next(DecodeError& err);

  const Record& record() const { return record_; }
  /// The cell of the record just read; nullptr when it is no cell record.
  const Cell* cell() const { return is_cell_ ? &cell_ : nullptr; }
  /// Cell of the record just read, to keep.
  Cell&& take_cell() { return std::move(cell_); }
  /// ZeroEnded once a label that fits only the older layout was read.
  LabelLayout layout() const {
    return zero_ended_at_ ? LabelLayout::ZeroEnded : LabelLayout::Counted;
  }
  /// The stream read, for what follows `END`.
  worksheet::RecordStream& stream() { return stream_; }

 private:
  bool check_bof(DecodeError& err);
  bool check_label(DecodeError& err);

  worksheet::RecordStream& stream_;
  bool started_ = false;
  Record record_;
  Cell cell_;
  bool is_cell_ = false;
  std::optional<std::uint64_t> counted_at_, zero_ended_at_;  // the first label of each layout
  worksheet::Places places_;
};

/// The cells outside the sheet WQ1 holds: the first few of them, and how many in all.
struct Outside {
  static constexpr std::size_t kNamed = 5;
  std::vector<Cell> first;
  std::uint64_t count = 0;
};

/// A whole file as the rows and CSV show it: the first `DIMENSIONS` if any, and the cells
/// inside the sheet in file order, at most one at each place; never the file's bytes.
struct Book {
  std::optional<Range> dimensions;
  std::vector<Cell> cells;
  LabelLayout layout = LabelLayout::Counted;  ///< Counted also when the file has no labels
  /// The coding that the file's first label beyond ASCII suggests, whether its cell is
  /// inside the sheet or not, as the records mode guesses; 437 without one.
  worksheet::LabelCoding guessed{worksheet::find_code_page(437)};
  Outside outside;
};

/// Reads the file of `stream` up to its `END` into `out`. False and `err` filled for the
/// first fault in the file.
bool read(worksheet::RecordStream& stream, Book& out, DecodeError& err);

/// Rows and columns that a range covers, for cells that have a value (not `BLANK`).
/// Empty when there are none.
std::optional<Range> cell_extent(const Book& book);

}  // namespace keldy::wq1dump
