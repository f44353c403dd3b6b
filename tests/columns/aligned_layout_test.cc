#include "columns/aligned_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace keldy::columns {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t lf = text.find('\n', from);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    lines.push_back(text.substr(from, lf - from));
    from = lf + 1;
  }
  return lines;
}

/// The two readings over `lines`; the cells one a line, `row<TAB>column<TAB>text`.
std::string cells_of(const std::vector<std::string>& lines, std::size_t* columns = nullptr,
                     std::size_t first_row = 0) {
  AlignedLayout layout;
  for (const std::string& line : lines) layout.add_line(line);
  layout.finish();
  if (columns) *columns = layout.columns();
  std::ostringstream listing;
  std::vector<AlignedCell> cells;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    layout.cells(i, lines[i], cells);
    for (const AlignedCell& c : cells) {
      listing << i + first_row << '\t' << c.column << '\t' << c.text << '\n';
    }
  }
  return listing.str();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string sample(const std::string& name, const char* kind) {
  return read_file(std::string(ALIGNED_TEST_DATA) + "/" + name + kind);
}

// Outputs of the commands, captured as they print them, and two tables written by hand
// (lsblk_tree in the layout lsblk gives partitions, and offices); the expected cells
// were cut at the edges read off each by eye.
TEST(AlignedLayout, FindsTheCellsOfRealOutputs) {
  const struct {
    const char* name;
    std::size_t columns;
  } cases[] = {
      {"df_h", 6},          // "Mounted on" is one header over one column
      {"free_m", 7},        // right-aligned headers over their values; row names in column 0
      {"ps_aux", 11},       // COMMAND with its arguments is one cell
      {"ps_aux_wide", 11},  // sizes too wide for their columns push the rest right
      {"ls_l", 9},          // no header; month, day and time or year; `name -> target`
      {"ls_l_spaces", 9},   // names with spaces: the last column takes the rest
      {"ls_l_total", 9},    // `total` wider than the permissions, over the link counts
      {"ls_l_total5", 9},   // `total` ending where the permissions end, over the gap
      {"lsblk", 7},         // a mount point left empty makes no cell
      {"lsblk_tree", 7},    // `├─` names: positions count characters
      {"dpkg_l", 5},        // prose and a rule above the table; descriptions with spaces
      {"dpkg_l_few", 5},    // the same for three packages: prose is most of the lines
      {"ip_s_link", 7},     // blocks under repeated headers; figures reaching under RX:
      {"offices", 4},       // a title, empty cells, `South East` under `Where`
      // Values wider than their columns: the values after them pushed right, but each
      // still under its header, or in the column whose edge it shares.
      {"vmstat", 17},           // group names over the header; two rows
      {"proc_partitions", 4},   // a value far wider than its header
      {"proc_net_dev", 17},     // group names; one line shifted; `multicast|bytes`
      {"ps_aux_rss", 11},       // VSZ and RSS too wide, pushing TTY
      {"ss_tln", 5},            // one row: `Local Address:Port` is one header
      {"ps_one", 4},            // one row: the command with its arguments is one cell
      {"title_table", 4},       // a title over a header and three rows
      {"lsof", 11},             // TID and TASKCMD empty on every row: each its own cell
      {"proc_interrupts", 19},  // descriptions where chips stand are one cell
      {"proc_meminfo", 3},      // a figure too wide for its column among many
      {"find_printf", 5},       // sizes of many widths before the names: no edge shared
      // Lines over the first with a figure, their words where the header's start, are rows;
      // the label one space from its value (`Indirect target selection:`) is one label.
      {"lscpu", 3},
      {"ss_s", 4},  // a summary of two lines of figures, a blank line, then the table
      // No edge that most lines share: words split at spaces and tabs.
      {"dpkg_query", 2},
      {"proc_self_status", 5},  // a tab ends a cell
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t columns = 0;
    EXPECT_EQ(sample(c.name, ".cells"), cells_of(lines_of(sample(c.name, ".txt")), &columns));
    EXPECT_EQ(c.columns, columns);
  }
}

// Which texts have no column edge that most lines share.
TEST(AlignedLayout, SplitsAtSpacesOnlyWithoutSharedEdges) {
  const struct {
    const char* name;
    bool split;
  } cases[] = {{"dpkg_query", true}, {"proc_self_status", true}, {"proc_meminfo", false},
               {"ls_l", false},      {"vmstat", false},          {"ss_tln", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlignedLayout layout;
    for (const std::string& line : lines_of(sample(c.name, ".txt"))) layout.add_line(line);
    layout.finish();
    EXPECT_EQ(c.split, layout.split_at_spaces());
  }
}

// The first lines of each output, from the first with enough lines below the header to
// show the columns, give the same cells as they do in the whole output.
TEST(AlignedLayout, FindsTheSameCellsInTheFirstLines) {
  const struct {
    const char* name;
    std::size_t from;
    std::vector<std::size_t> not_at;
  } cases[] = {
      {"df_h", 2, {}},
      {"free_m", 2, {}},
      {"ps_aux", 2, {}},
      {"ps_aux_wide", 2, {}},
      {"ls_l", 2, {}},
      {"ls_l_spaces", 2, {}},
      // Two files below the title: the arrow of the one link is on half of the lines.
      {"ls_l_total", 4, {}},
      // A header and one line whose last column is empty: the last header word joins
      // the column before, as `on` of `Mounted on` does.
      {"lsblk", 3, {}},
      {"lsblk_tree", 3, {}},
      {"dpkg_l", 6, {}},
      {"dpkg_l_few", 6, {}},
      // Four or five lines, two of them prose: too few table lines to tell the second
      // line from a row. Eight: the two lines of prose of the second interface are more
      // than a third of them.
      {"ip_s_link", 4, {4, 5, 8}},
      {"offices", 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> all = lines_of(sample(c.name, ".txt"));
    const std::string whole = sample(c.name, ".cells");
    for (std::size_t n = c.from; n <= all.size(); ++n) {
      if (std::find(c.not_at.begin(), c.not_at.end(), n) != c.not_at.end()) continue;
      SCOPED_TRACE(n);
      std::string expected;
      std::istringstream listing(whole);
      for (std::string cell; std::getline(listing, cell);) {
        if (std::stoul(cell) < n) expected += cell + '\n';
      }
      EXPECT_EQ(expected, cells_of({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)}));
    }
  }
}

// The lines that are no part of the table leave the cells of the others as they are
// without them.
TEST(AlignedLayout, ProseMovesNoColumn) {
  const struct {
    const char* name;
    std::vector<std::size_t> prose;  // the rows to leave out
  } cases[] = {
      {"dpkg_l", {0, 1, 2, 4}},
      {"ip_s_link", {0, 1, 6, 7, 12, 13, 18, 19}},
      {"offices", {0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> all = lines_of(sample(c.name, ".txt"));
    const auto is_prose = [&](std::size_t row) {
      return std::find(c.prose.begin(), c.prose.end(), row) != c.prose.end();
    };
    std::vector<std::string> table;
    std::vector<std::size_t> rows;  // the row of each line of `table` in the whole text
    for (std::size_t row = 0; row < all.size(); ++row) {
      if (is_prose(row)) continue;
      table.push_back(all[row]);
      rows.push_back(row);
    }
    std::string with_prose, alone;
    std::istringstream whole(cells_of(all));
    for (std::string cell; std::getline(whole, cell);) {
      if (!is_prose(std::stoul(cell))) with_prose += cell + '\n';
    }
    std::istringstream part(cells_of(table));
    for (std::string cell; std::getline(part, cell);) {
      alone += std::to_string(rows[std::stoul(cell)]) + cell.substr(cell.find('\t')) + '\n';
    }
    EXPECT_EQ(alone, with_prose);
  }
}

TEST(AlignedLayout, CountsPositionsInCharacters) {
  const struct {
    const char* name;
    std::string text, cells;
  } cases[] = {
      {"a UTF-8 sequence is one position", "\u251c\u2500x 1\nabc 2\n",
       "0\t0\t\u251c\u2500x\n0\t1\t1\n1\t0\tabc\n1\t1\t2\n"},
      {"each byte of a broken sequence is one", "\xE2\x94 1\nab 2\n",
       "0\t0\t\xE2\x94\n0\t1\t1\n1\t0\tab\n1\t1\t2\n"},
      {"a byte that starts no sequence is one", "\xFF\xFE 1\nab 2\n",
       "0\t0\t\xFF\xFE\n0\t1\t1\n1\t0\tab\n1\t1\t2\n"},
      {"a tab moves to the next multiple of 8", "a\t1\nabcdefg 2\n",
       "0\t0\ta\n0\t1\t1\n1\t0\tabcdefg\n1\t1\t2\n"},
      // A tab ends a cell, here past the last column.
      {"a tab ends a cell", "Name    Where\nx       a\tb\n",
       "0\t0\tName\n0\t1\tWhere\n1\t0\tx\n1\t1\ta\n1\t2\tb\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.cells, cells_of(lines_of(c.text)));
  }
}

TEST(AlignedLayout, ReadsRulesBlanksAndSingleLines) {
  const struct {
    const char* name;
    std::string text, cells;
    std::size_t columns;
  } cases[] = {
      {"no lines", "", "", 0},
      {"blank lines make no cell", "  \n\t\n", "", 0},
      {"a rule is one label", "a  b\n---  ---\nc  d\n",
       "0\t0\ta\n0\t1\tb\n1\t0\t---  ---\n2\t0\tc\n2\t1\td\n", 2},
      {"dashes that are values are no rule", "a  b\n-  --\n",
       "0\t0\ta\n0\t1\tb\n1\t0\t-\n1\t1\t--\n", 2},
      {"a rule of one line alone", "  ======  \n", "0\t0\t======\n", 0},
      // The first rule underlines one word: the header is the line over the second.
      {"a header under a rule", "Offices\n=======\n\nName   Staff\n-----  -----\nAston     12\n",
       "0\t0\tOffices\n1\t0\t=======\n3\t0\tName\n3\t1\tStaff\n4\t0\t-----  -----\n5\t0\tAston\n"
       "5\t1\t12\n",
       2},
      // Over the rule a line of figures, so no header: the line above stays a row.
      {"a rule over a total", "a  1\nb  2\n-----\nc  3\n",
       "0\t0\ta\n0\t1\t1\n1\t0\tb\n1\t1\t2\n2\t0\t-----\n3\t0\tc\n3\t1\t3\n", 2},
      {"one line: each word a column", "x  y z\n", "0\t0\tx\n0\t1\ty\n0\t2\tz\n", 3},
      // Tabs that do not line the fields up: each field its own column, in order.
      {"fields between tabs", "#name\thierarchy\tenabled\ncpuset\t3\t1\ncpu\t1\t1\n",
       "0\t0\t#name\n0\t1\thierarchy\n0\t2\tenabled\n1\t0\tcpuset\n1\t1\t3\n1\t2\t1\n"
       "2\t0\tcpu\n2\t1\t1\n2\t2\t1\n",
       3},
      // No edge that most lines share: every word is a cell, and no line is prose.
      {"words split at spaces",
       "proc /proc proc rw 0 0\nsysfs /sys/kernel sysfs ro 0\ndevpts /dev/pts devpts "
       "rw,mode=600 1 0\ntmpfs /run tmpfs rw,size=5k 0 0\nfuse /mnt/usb fuse ro 1 1\n",
       "0\t0\tproc\n0\t1\t/proc\n0\t2\tproc\n0\t3\trw\n0\t4\t0\n0\t5\t0\n"
       "1\t0\tsysfs\n1\t1\t/sys/kernel\n1\t2\tsysfs\n1\t3\tro\n1\t4\t0\n"
       "2\t0\tdevpts\n2\t1\t/dev/pts\n2\t2\tdevpts\n2\t3\trw,mode=600\n"
       "2\t4\t1\n2\t5\t0\n3\t0\ttmpfs\n3\t1\t/run\n3\t2\ttmpfs\n3\t3\trw,size=5k\n"
       "3\t4\t0\n3\t5\t0\n4\t0\tfuse\n4\t1\t/mnt/usb\n4\t2\tfuse\n4\t3\tro\n"
       "4\t4\t1\n4\t5\t1\n",
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t columns = 0;
    EXPECT_EQ(c.cells, cells_of(lines_of(c.text), &columns));
    EXPECT_EQ(c.columns, columns);
  }
}

// Header words over one span of values: each heads a column where the values start
// under it, or end with it as right-aligned figures do; else it joins the one before.
TEST(AlignedLayout, SplitsASpanUnderSeveralHeaderWords) {
  const struct {
    const char* name;
    std::string text, cells;
  } cases[] = {
      {"values as wide as a header of two words",
       "CONTAINER ID   IMAGE\nabcdef123456   ubuntu\n"
       "0123456789ab   nginx\n",
       "0\t0\tCONTAINER ID\n0\t1\tIMAGE\n1\t0\tabcdef123456\n1\t1\tubuntu\n2\t0\t0123456789ab\n"
       "2\t1\tnginx\n"},
      {"figures reaching left under the header before",
       "  RX:  bytes packets\n       12345      33\n   123456789       0\n",
       "0\t0\tRX:\n0\t1\tbytes\n0\t2\tpackets\n1\t1\t12345\n1\t2\t33\n2\t1\t123456789\n2\t2\t0\n"},
      {"a header word that no value reaches", "Use% Mounted on\n 21% /\n  0% /dev\n",
       "0\t0\tUse%\n0\t1\tMounted on\n1\t0\t21%\n1\t1\t/\n2\t0\t0%\n2\t1\t/dev\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.cells, cells_of(lines_of(c.text)));
  }
}

// With a header and one to three rows, the header's words and where the values start
// and end decide; a value with spaces under one header word is one cell.
TEST(AlignedLayout, FewRowsByTheirHeaders) {
  const struct {
    const char* name;
    std::string text, cells;
  } cases[] = {
      {"a date under a right-aligned header",
       "  PID                  STARTED CMD\n    1 Mon Jan  4 23:54:50 2027 /sbin/init\n",
       "0\t0\tPID\n0\t1\tSTARTED\n0\t2\tCMD\n1\t0\t1\n1\t1\tMon Jan  4 23:54:50 2027\n"
       "1\t2\t/sbin/init\n"},
      {"values pushed right by a wide one, as many as the headers",
       " r  b   free  si  so\n 1  0 1234567890  0  0\n",
       "0\t0\tr\n0\t1\tb\n0\t2\tfree\n0\t3\tsi\n0\t4\tso\n1\t0\t1\n1\t1\t0\n1\t2\t1234567890\n"
       "1\t3\t0\n1\t4\t0\n"},
      {"a header word over no value joins the next",
       "State  Send-Q Local Address:Port\nLISTEN 0           127.0.0.1:631\n",
       "0\t0\tState\n0\t1\tSend-Q\n0\t2\tLocal Address:Port\n1\t0\tLISTEN\n1\t1\t0\n"
       "1\t2\t127.0.0.1:631\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.cells, cells_of(lines_of(c.text)));
  }
}

// Only the lines a worksheet holds decide the columns: lines past them, which no row
// shows, change none (here lines that would join the two columns). A line wider than the
// positions told apart ends in the last column.
TEST(AlignedLayout, LinesBeyondTheSummariesAndTheWidth) {
  std::vector<std::string> lines(AlignedLayout::kSummaryLines + 800, "abc d");
  for (std::size_t i = 0; i < AlignedLayout::kSummaryLines; ++i) lines[i] = "a  b";
  std::size_t columns = 0;
  const std::string cells = cells_of(lines, &columns);
  EXPECT_EQ(2u, columns);
  EXPECT_EQ("0\t0\ta\n0\t1\tb\n", cells.substr(0, 12));

  const std::string far = "a" + std::string(kAlignedWidth + 10, ' ') + "z";
  EXPECT_EQ("0\t0\ta\n0\t1\tz\n1\t0\tab\n1\t1\tcd\n", cells_of({far, "ab cd"}));
}

// A text of more lines than 2^31 counts them all, and its lines past the worksheet's rows
// change nothing of the columns the first ones give.
TEST(AlignedLayout, CountsLinesPastTwoToTheThirtyOne) {
  AlignedLayout layout;
  for (std::size_t i = 0; i < AlignedLayout::kSummaryLines; ++i) layout.add_line("a  b");
  const std::int64_t past = (std::int64_t{1} << 31) + 8;
  for (std::int64_t i = layout.lines(); i < past; ++i) layout.end_line();
  layout.add_line("abc d");
  EXPECT_EQ(past + 1, layout.lines());
  layout.finish();
  EXPECT_EQ(2u, layout.columns());
  EXPECT_FALSE(layout.split_at_spaces());
  std::vector<AlignedCell> cells;
  layout.cells(0, "a  b", cells);
  ASSERT_EQ(2u, cells.size());
  EXPECT_EQ(1u, cells[1].column);
}

// Whatever the text, each line's cells hold its words in order, left to right and
// apart, with no space at either end and no tab, in columns that rise and stay below
// columns().
TEST(AlignedLayout, CellsArePiecesOfTheirLineInRisingColumns) {
  std::uint64_t state = 18;
  const auto next = [&state](std::uint32_t below) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33) % below;
  };
  const std::string pieces[] = {" ",      "  ",           "\t",       "a",    "Name",
                                "12",     "3.5",          "-",        "===",  "|",
                                "\u00eb", "\u251c\u2500", "\xE2\x94", "\xFF", "x y"};
  for (int text = 0; text < 300; ++text) {
    std::vector<std::string> lines(1 + next(12));
    for (std::string& line : lines) {
      for (std::uint32_t n = next(20); n > 0; --n) line += pieces[next(std::size(pieces))];
    }
    AlignedLayout layout;
    for (const std::string& line : lines) layout.add_line(line);
    layout.finish();
    std::vector<AlignedCell> cells;
    const auto words = [](const std::string& text) {
      std::string joined;
      std::istringstream in(text);
      for (std::string word; in >> word;) joined += word + ' ';
      return joined;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      layout.cells(static_cast<std::int64_t>(i), lines[i], cells);
      std::string all;
      for (std::size_t k = 0; k < cells.size(); ++k) {
        const AlignedCell& c = cells[k];
        ASSERT_FALSE(c.text.empty());
        EXPECT_EQ(c.text.find('\t'), std::string::npos);
        EXPECT_NE(c.text.front(), ' ');
        EXPECT_NE(c.text.back(), ' ');
        if (k > 0) {
          EXPECT_GT(c.column, cells[k - 1].column);
        }
        EXPECT_LT(c.column, std::max<std::size_t>(1, layout.columns()));
        all += c.text + ' ';
      }
      EXPECT_EQ(words(lines[i]), words(all));
    }
  }
}

}  // namespace
}  // namespace keldy::columns
