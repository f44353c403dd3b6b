// A list of worksheet columns as a user writes it on the command line, the way `cut -f`
// takes its list: columns counted from 1 (column A is 1), each item `N`, `N-M`, `N-` or
// `-M`, items joined by commas.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>

#include "run/state.h"

namespace keldy::worksheet {

class ColumnList {
 public:
  /// The list `text` says, or nullopt when it is no list: an empty item, a column 0, a
  /// range whose end comes before its start, or any byte but digits, `-` and `,`.
  /// Columns past the last one a worksheet holds are allowed and name no column.
  static std::optional<ColumnList> parse(std::string_view text);

  /// True when the list names worksheet column `column`, counted from 0.
  bool has(std::int16_t column) const {
    return column >= 0 && column <= kMaxCol && named_[static_cast<std::size_t>(column)];
  }
  bool empty() const { return named_.none(); }
  /// The columns of both lists.
  ColumnList& operator|=(const ColumnList& other) {
    named_ |= other.named_;
    return *this;
  }

 private:
  std::bitset<kMaxCol + 1> named_;
};

}  // namespace keldy::worksheet
