// aligned_layout_bench TABLE [RUNS]: times the aligned layout's two readings (add_line
// over every line, finish, cells of every line) on the cells of TABLE, a text table of
// space-separated words such as gen_table writes, written out again aligned in columns:
// each column as wide as its widest word, one space between columns, words that start
// with a digit or a sign right-aligned and others left-aligned. Prints the size of the
// aligned text, the columns found and the best time of RUNS runs (default 5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "columns/aligned_layout.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: aligned_layout_bench TABLE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "aligned_layout_bench: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<std::vector<std::string>> table;
  std::vector<std::size_t> widths;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    table.emplace_back();
    for (std::string word; words >> word;) {
      if (widths.size() <= table.back().size()) widths.push_back(0);
      widths[table.back().size()] = std::max(widths[table.back().size()], word.size());
      table.back().push_back(word);
    }
  }
  std::string text;
  std::vector<std::size_t> ends;
  for (const auto& row : table) {
    for (std::size_t j = 0; j < row.size(); ++j) {
      const char first = row[j][0];
      const bool right = (first >= '0' && first <= '9') || first == '-' || first == '+';
      if (right) text.append(widths[j] - row[j].size(), ' ');
      text.append(row[j]);
      if (!right) text.append(widths[j] - row[j].size(), ' ');
      if (j + 1 < row.size()) text += ' ';
    }
    ends.push_back(text.size());
    text += '\n';
  }
  double best = 1e9;
  std::size_t columns = 0, cells = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    keldy::columns::AlignedLayout layout;
    std::size_t from = 0;
    for (std::size_t end : ends) {
      layout.add_line(std::string_view(text).substr(from, end - from));
      from = end + 1;
    }
    layout.finish();
    std::vector<keldy::columns::AlignedCell> out;
    cells = 0;
    from = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      layout.cells(i, std::string_view(text).substr(from, ends[i] - from), out);
      cells += out.size();
      from = ends[i] + 1;
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
    columns = layout.columns();
  }
  std::printf("%zu bytes, %zu lines, %zu columns, %zu cells: best of %d runs %.1f ms (%.0f MB/s)\n",
              text.size(), ends.size(), columns, cells, runs, best, text.size() / best / 1e3);
  return 0;
}
