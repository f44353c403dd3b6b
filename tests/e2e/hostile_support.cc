/*
 * Makes the tables fed to keldy and reads its worksheets back; tests pass a disturbed run's sheet
 * and the one from reference() through by_place() and compare the maps.
 */
#include "e2e/hostile_support.h"

#include <span>

#include <gtest/gtest.h>

#include "e2e/run_binary.h"

namespace keldy::testing {

namespace fs = std::filesystem;

std::string table(int lines, int words) {
  std::string text;
  for (int line = 0; line < lines; ++line)
    for (int word = 0; word < words; ++word)
      text += std::to_string(line * 1000 + word) + (word + 1 == words ? "\n" : " ");
  return text;
}

const std::string& in_memory_table() {
  // Built on the first call, so namespace-scope references in other files can bind to it during
  // static initialisation.
  static const std::string text = table(150, 8);
  return text;
}

const std::string& disk_table() {
  static const std::string text = table(4000, 12);
  return text;
}

worksheet::Sheet decoded(const fs::path& p) {
  const std::string bytes = read_file(p);
  worksheet::Sheet sheet;
  worksheet::DecodeError err;
  // A failure is recorded without returning, so callers still get the sheet as decode left it.
  EXPECT_TRUE(worksheet::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sheet, err))
      << p << ": " << err.what << " at " << err.offset;
  return sheet;
}

std::map<std::pair<std::uint16_t, std::uint16_t>, CellKey> by_place(const worksheet::Sheet& s) {
  std::map<std::pair<std::uint16_t, std::uint16_t>, CellKey> out;
  // A second cell at the same place overwrites the first.
  for (const worksheet::Cell& c : s.cells)
    out[{c.column, c.row}] = {c.column,  c.row,    static_cast<int>(c.kind),
                              c.integer, c.number, c.text};
  return out;
}

worksheet::Sheet reference(const std::string& text) {
  ScratchDir dir;
  write_file(dir.path() / "in.txt", text);
  const RunResult r = run_keldy({"in.txt", "out.wq1"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return decoded(dir.path() / "out.wq1");
}

}  // namespace keldy::testing
