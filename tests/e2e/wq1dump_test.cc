// The reader run as a program: what it prints for a good worksheet in each mode, and
// how it refuses a damaged one or a wrong command line.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/run_binary.h"
#include "support/hex_listing.h"

namespace keldy::testing {
namespace {

// A worksheet of columns 0-1, rows 0-1: 'ab at (0,0), 7 at (1,0), 1.5 at (1,1).
const std::string kSheet(
    "\x00\x00\x02\x00\x20\x51"                          // BOF
    "\x06\x00\x08\x00\x00\x00\x00\x00\x01\x00\x01\x00"  // DIMENSIONS 0-1, 0-1
    "\x0f\x00\x09\x00\xff\x00\x00\x00\x00\x27\x02"
    "ab"                                            // LABEL (0,0)
    "\x0d\x00\x07\x00\xff\x01\x00\x00\x00\x07\x00"  // INTEGER (1,0) 7
    "\x0e\x00\x0d\x00\xff\x01\x00\x01\x00"          // NUMBER (1,1)
    "\x00\x00\x00\x00\x00\x00\xf8\x3f"              //   1.5
    "\x01\x00\x00\x00\x00\x00\x00\x00",             // END
    6 + 12 + 13 + 11 + 17 + 8);

// Sent to standard error when the command line is wrong, with status 2. Several cases compare it
// byte for byte, so a change to the program's usage must be made here too. kHelp below is a
// separate text, spelled "Usage", and goes to standard output with status 0.
const std::string kUsage =
    "usage: wq1dump [--records | --csv] [--codepage 437|850|1252|utf-8] FILE.wq1\n"
    "       wq1dump --check FILE.wq1\n"
    "       wq1dump --help | --version\n";

// --help, in the GNU tools' form.
const std::string kHelp =
    "Usage: wq1dump [OPTION]... FILE\n"
    "Show the cells of the WQ1 worksheet FILE, a row a line, tabs between columns.\n"
    "\n"
    "      --records      list the records one by one instead\n"
    "      --csv          write the cells as CSV instead\n"
    "      --check        check strictly that FILE is what keldy writes\n"
    "      --codepage=CP  labels in code page CP: 437, 850, 1252 or utf-8\n"
    "      --help         display this help and exit\n"
    "      --version      output version information and exit\n"
    "\n"
    "FILE may be a pipe or a FIFO, such as /dev/stdin.\n"
    "\n"
    "Exit status:\n"
    " 0  if FILE was shown or passed --check, or --help or --version answered;\n"
    " 1  if FILE could not be read, is damaged or fails --check;\n"
    " 2  if the command line was wrong.\n"
    "\n"
    "Full documentation: man wq1dump\n";

// The complete standard error for a --codepage value that names no known page. The name is quoted
// just as it was typed, so 85o gives '85o' and an empty value gives ''; the usage follows on the
// next line.
std::string unknown_page(const std::string& name) {
  return "wq1dump: unknown code page '" + name + "' (437, 850, 1252 or utf-8)\n" + kUsage;
}

// Each case runs the program in a new directory and checks the status and both streams. The
// damaged files are cut from kSheet's 67 bytes: the first 40 end inside the INTEGER record, which
// takes bytes 31 to 41, and dropping the last 8 removes END and the zeros behind it.
TEST(Wq1dump, PrintsRowsOrRecordsAndRefusesDamage) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    // Written as s.wq1 in each case, even when the arguments name another file or none, so
    // none.wq1 is missing because nothing creates it.
    std::string file;
    int status;
    // `out` is compared whole. A leading @ in `err` is no part of the message: it asks for the
    // rest of the string somewhere in standard error. Without it the two must be equal, so "" asks
    // for silence.
    std::string out, err;
  } cases[] = {
      {"rows", {"s.wq1"}, kSheet, 0, "dimensions: columns 0-1, rows 0-1\nab\t7\n\t1.5\n", ""},
      {"records",
       {"--records", "s.wq1"},
       kSheet,
       0,
       "0\tBOF\tversion 0x5120\n"
       "6\tDIMENSIONS\tcolumns 0-1, rows 0-1\n"
       "18\tLABEL\t0\t0\tlabel\t'ab\n"
       "31\tINTEGER\t1\t0\tinteger\t7\n"
       "42\tNUMBER\t1\t1\tnumber\t1.5\n"
       "59\tEND\n"
       "63\tafter END\t4 bytes\n",
       ""},
      {"cut short", {"s.wq1"}, kSheet.substr(0, 40), 1, "", "@s.wq1: "},
      {"no end", {"s.wq1"}, kSheet.substr(0, kSheet.size() - 8), 1, "", "@s.wq1: "},
      {"missing file", {"none.wq1"}, kSheet, 1, "", "@none.wq1: No such file or directory"},
      {"a directory", {"."}, kSheet, 1, "", "wq1dump: .: Is a directory\n"},
      {"no file named", {}, kSheet, 2, "", "@usage: "},
      {"an unknown option", {"--record", "s.wq1"}, kSheet, 2, "", "@usage: "},
      {"help", {"--help"}, kSheet, 0, kHelp, ""},
      {"help among other arguments", {"--records", "--help", "s.wq1"}, kSheet, 0, kHelp, ""},
      {"version", {"--version"}, kSheet, 0, "wq1dump " KELDY_VERSION "\n", ""},
      {"a file named --help", {"--", "--help"}, kSheet, 1, "", "@--help: No such file"},
      {"two modes", {"--csv", "--records", "s.wq1"}, kSheet, 2, "", kUsage},
      {"--check with another mode", {"--check", "--csv", "s.wq1"}, kSheet, 2, "", kUsage},
      {"a code page with --check",
       {"--codepage", "850", "--check", "s.wq1"},
       kSheet,
       2,
       "",
       kUsage},
      {"an unknown code page",
       {"--csv", "--codepage", "1250", "s.wq1"},
       kSheet,
       2,
       "",
       unknown_page("1250")},
      {"a code page that is no number",
       {"--codepage=85o", "s.wq1"},
       kSheet,
       2,
       "",
       unknown_page("85o")},
      {"an empty code page",
       {"--records", "--codepage=", "s.wq1"},
       kSheet,
       2,
       "",
       unknown_page("")},
      {"no code page after --codepage", {"s.wq1", "--csv", "--codepage"}, kSheet, 2, "", kUsage},
      {"two code pages",
       {"--csv", "--codepage", "850", "--codepage", "437", "s.wq1"},
       kSheet,
       2,
       "",
       kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "s.wq1", c.file);
    std::vector<std::string> argv{WQ1DUMP_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Run from inside the scratch directory, so that the bare names in the arguments resolve there
    // and the messages repeat them without a path that changes from run to run.
    const RunResult r = run_program(argv, dir.path());
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    if (c.err.starts_with("@")) {  // a start to look for: the rest says where and why
      EXPECT_NE(std::string::npos, r.err.find(c.err.substr(1))) << r.err;
    } else {
      EXPECT_EQ(c.err, r.err);
    }
  }
}

// Each hand-built file in every mode, with exactly what it prints.
TEST(Wq1dump, ShowsGenuineKeldyAndOlderFilesInEveryMode) {
  // Goes to standard error while the status stays 0, since such a file is still shown. --check
  // refuses the file instead: it takes the byte after the prefix of 'id for a length, and the
  // letter i is 105. That byte is number 28: the record starts at 18, then come 4 bytes of header,
  // 1 of format, 2 of column, 2 of row and 1 of prefix.
  const std::string older_note =
      "wq1dump: f.wq1: labels in the older layout: prefix, text, zero byte\n";
  // One fixture serves several cases, as a code page changes only how the bytes are shown: the
  // byte 0x82 that ends the genuine file's Caf label is an e acute in 437 and a low quotation mark
  // in 1252.
  const struct {
    // Base name of a .hex listing in the test data. The program sees its bytes as f.wq1 whichever
    // it is, and that is the name the messages carry.
    const char* fixture;
    // Options alone: the loop adds the file name behind them.
    std::vector<std::string> args;
    int status;
    // What the whole file gives. For the cut copy the loop expects status 1, no output and a
    // message about the damage instead.
    std::string out, err;
  } cases[] = {
      {"genuine",
       {},
       0,
       "dimensions: columns 0-3, rows 0-2\n"
       "Name\tPrice\tQty\t-\n"
       "Caf\xC3\xA9\t2.5\t12\t30\n"
       "\tsay \"hi\", ok\t\t\n",
       ""},
      {"genuine",
       {"--codepage", "CP1252"},
       0,
       "dimensions: columns 0-3, rows 0-2\n"
       "Name\tPrice\tQty\t-\n"
       "Caf\xE2\x80\x9A\t2.5\t12\t30\n"
       "\tsay \"hi\", ok\t\t\n",
       ""},
      {"genuine",
       {"--records"},
       0,
       "0\tBOF\tversion 0x5120\n"
       "6\tCOLW1\tcolumn 0, width 12\n"
       "13\tCOLW1\tcolumn 1, width 20\n"
       "20\tDIMENSIONS\tcolumns 0-3, rows 0-2\n"
       "40\topcode 150 (0x0096)\t2 bytes\n"
       "46\tPROTEC\t1 byte\n"
       "51\tLABEL\t0\t0\tlabel\t'Name\n"
       "66\tLABEL\t1\t0\tlabel\t\"Price\n"
       "82\tLABEL\t2\t0\tlabel\t^Qty\n"
       "96\tLABEL\t3\t0\tlabel\t\\\\-\n"
       "108\tLABEL\t0\t1\tlabel\t'Caf\xC3\xA9\n"
       "123\tNUMBER\t1\t1\tnumber\t2.5\n"
       "140\tINTEGER\t2\t1\tinteger\t12\n"
       "151\tFORMULA\t3\t1\tformula\t30\n"
       "178\tBLANK\t0\t2\tblank\n"
       "187\tLABEL\t1\t2\tlabel\t'say \"hi\", ok\n"
       "210\tEND\n",
       ""},
      {"genuine",
       {"--csv"},
       0,
       "Name,Price,Qty,-\r\n"
       "Caf\xC3\xA9,2.5,12,30\r\n"
       ",\"say \"\"hi\"\", ok\",,\r\n",
       ""},
      {"genuine",
       {"--csv", "--codepage", "1252"},
       0,
       "Name,Price,Qty,-\r\n"
       "Caf\xE2\x80\x9A,2.5,12,30\r\n"
       ",\"say \"\"hi\"\", ok\",,\r\n",
       ""},
      {"genuine",
       {"--check"},
       1,
       "",
       "wq1dump: f.wq1: second record is COLW1, not DIMENSIONS at byte 6\n"},
      {"keldy", {}, 0, "dimensions: columns 0-1, rows 0-2\na,\t-5\n\t\n\t0.1\n", ""},
      {"keldy",
       {"--records"},
       0,
       "0\tBOF\tversion 0x5120\n"
       "6\tDIMENSIONS\tcolumns 0-1, rows 0-2\n"
       "18\tLABEL\t0\t0\tlabel\t'a,\n"
       "31\tLABEL\t0\t1\tlabel\t'\n"
       "42\tINTEGER\t1\t0\tinteger\t-5\n"
       "53\tNUMBER\t1\t2\tnumber\t0.1\n"
       "70\tEND\n"
       "74\tafter END\t4 bytes\n",
       ""},
      {"keldy", {"--csv"}, 0, "\"a,\",-5\r\n\"\",\r\n,0.1\r\n", ""},
      {"keldy", {"--check"}, 0, "", ""},
      {"older", {}, 0, "dimensions: columns 0-1, rows 0-1\nid\t\xC3\xA9\n\t-42\n", older_note},
      {"older",
       {"--records"},
       0,
       "0\tBOF\tversion 0x5120\n"
       "6\tDIMENSIONS\tcolumns 0-1, rows 0-1\n"
       "18\tLABEL\t0\t0\tlabel\t'id\n"
       "31\tLABEL\t1\t0\tlabel\t'\xC3\xA9\n"
       "43\tLABEL\t0\t1\tlabel\t'\n"
       "54\tINTEGER\t1\t1\tinteger\t-42\n"
       "65\tEND\n"
       "69\tafter END\t4 bytes\n",
       older_note},
      {"older", {"--csv", "--codepage", "850"}, 0, "id,\xC3\xA9\r\n\"\",-42\r\n", older_note},
      {"older",
       {"--check"},
       1,
       "",
       "wq1dump: f.wq1: LABEL text length is 105 but the record holds 2 bytes of text at byte "
       "28\n"},
  };
  for (const auto& c : cases) {
    const std::string bytes =
        hex_listing(std::string(WQ1DUMP_TEST_DATA) + "/" + c.fixture + ".hex");
    // Two runs for each case, so a mode that accepts the whole file is also seen to refuse the cut
    // one. The keldy file, for example, has END at byte 70 and 78 bytes in all; without its last 6
    // it ends at 72, two bytes into END's four-byte header.
    for (const bool cut : {false, true}) {
      SCOPED_TRACE(std::string(c.fixture) + (c.args.empty() ? "" : " " + c.args[0]) +
                   (cut ? ", cut short" : ""));
      // New for each run, because the last check below wants f.wq1 to be the directory's sole
      // entry.
      ScratchDir dir;
      // Cut inside its last record, every file is damaged in every mode, and says where.
      write_file(dir.path() / "f.wq1", cut ? bytes.substr(0, bytes.size() - 6) : bytes);
      std::vector<std::string> argv{WQ1DUMP_BINARY};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.emplace_back("f.wq1");
      const RunResult r = run_program(argv, dir.path());
      EXPECT_EQ(cut ? 1 : c.status, r.status);
      // A damaged plain file must give no output at all, not even the records ahead of the damage
      // under --records. Through a FIFO those records do come out, as wq1dump_posix_test.cc
      // expects.
      EXPECT_EQ(cut ? "" : c.out, r.out);
      if (cut) {
        EXPECT_TRUE(r.err.starts_with("wq1dump: f.wq1: ")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(" at byte ")) << r.err;
        // One line in all, so the older file's note about its layout must not appear beside the
        // damage. That note starts with the same words as the message but has no " at byte " in
        // it.
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
      } else {
        EXPECT_EQ(c.err, r.err);
      }
      // Reading must leave nothing new in the directory and must not rename or remove its input.
      EXPECT_EQ(std::vector<std::string>{"f.wq1"}, entries(dir.path()));
    }
  }
}

// An INTEGER record of `value` at a place given by its column and row.
std::string integer_at(unsigned column, unsigned row, unsigned value) {
  // Two bytes, the low one first, whatever the machine's own order: 8192 is 0x2000 and gives 00
  // 20. Bits above the sixteenth are dropped.
  const auto u16 = [](unsigned v) {
    return std::string{static_cast<char>(v & 0xFFu), static_cast<char>((v >> 8u) & 0xFFu)};
  };
  // The count of 5 keeps the zero bytes, at the first of which a plain literal would end. After
  // the opcode and a body length of 7 come format, column, row and value, 11 bytes in all, so
  // integer_at(1, 0, 7) equals the INTEGER record in kSheet.
  return std::string("\x0d\x00\x07\x00\xff", 5) + u16(column) + u16(row) + u16(value);
}

// A LABEL record of `text` (a few bytes), its length byte first, at `column` of row 0.
std::string label_at(unsigned column, const std::string& text) {
  // The body is the text and 7 bytes more: format, column (2), row (2), prefix and length.
  // "Caf\x82" has 4 bytes, so its body has 11 and its record 15, and the listing below goes from
  // byte 18 to 33. The high byte of the body length is fixed at zero, which limits the text to 248
  // bytes.
  return std::string{0x0f,
                     0x00,
                     static_cast<char>(7 + text.size()),
                     0x00,
                     static_cast<char>(0xff),
                     static_cast<char>(column & 0xFFu),
                     static_cast<char>(column >> 8u),
                     0x00,
                     0x00,
                     '\'',
                     static_cast<char>(text.size())} +
         text;
}

// The count is needed: the first byte is zero, so without it the string would be empty. The
// version 0x5120 stands low byte first.
const std::string kBof("\x00\x00\x02\x00\x20\x51", 6);
// An END record, whose body is empty, and four zero bytes behind it. The records listing reports
// those four on a line of their own, "after END".
const std::string kEnd("\x01\x00\x00\x00\x00\x00\x00\x00", 8);
// DIMENSIONS of columns 0-1, rows 0-1.
const std::string kDimensions("\x06\x00\x08\x00\x00\x00\x00\x00\x01\x00\x01\x00", 12);

// Cells beyond column 255 or row 8191 are no part of the rows or the CSV: a few are named
// on standard error, the rest counted; only --check takes them for damage.
TEST(Wq1dump, LeavesOutCellsBeyondTheSheetAndSaysSo) {
  // 48 bytes: a cell at (65535, 65535) once made --csv write 4 GiB of commas.
  const std::string far =
      kBof + kDimensions + integer_at(65535, 65535, 2) + integer_at(1, 0, 1) + kEnd;
  // 6 + 12 + 11 + 11 + 8 bytes. A wrong count in one of the literals would shift the offsets
  // expected below; this stops the test before that.
  ASSERT_EQ(48u, far.size());
  // The rows and the CSV print this and still end with status 0. The records list the cell as it
  // stands without a note, and --check makes it an error at byte 18, where its record begins.
  const std::string far_note =
      "wq1dump: cell at column 65535, row 65535 is outside the sheet WQ1 holds\n";
  // The cell at (0, 0) is the one inside the sheet and holds 1. Those added below hold 3, so a
  // stray one would show in the output.
  std::string many = kBof + kDimensions + integer_at(0, 0, 1);
  // Column 256 and row 8192 are the first outside. Of these seven places, taken in file order,
  // five get a line of their own and the last two, (1, 65535) and (4000, 4000), are the "2 more".
  // The second (256, 0) is named again: a repeated place is not folded into the first.
  const unsigned places[][2] = {{256, 0}, {0, 8192},  {300, 9000}, {65535, 0},
                                {256, 0}, {1, 65535}, {4000, 4000}};
  for (const auto& p : places) many += integer_at(p[0], p[1], 3);
  many += kEnd;
  const std::string many_notes =
      "wq1dump: cell at column 256, row 0 is outside the sheet WQ1 holds\n"
      "wq1dump: cell at column 0, row 8192 is outside the sheet WQ1 holds\n"
      "wq1dump: cell at column 300, row 9000 is outside the sheet WQ1 holds\n"
      "wq1dump: cell at column 65535, row 0 is outside the sheet WQ1 holds\n"
      "wq1dump: cell at column 256, row 0 is outside the sheet WQ1 holds\n"
      "wq1dump: 2 more cells outside the sheet\n";
  // The first label beyond ASCII (437) lies beyond the sheet: it still chooses the code
  // page for the labels shown, in every mode.
  const std::string high_inside =
      kBof + kDimensions + label_at(300, "Caf\x82") + label_at(0, "Zo\xC3\xAB") + kEnd;
  // The label named here is also the one that settles the code page: 0x82 after Caf cannot be
  // UTF-8, so the file is read as 437. The bytes C3 AB of the second label then come out as a
  // box-drawing character and a half sign, not as an e with a diaeresis.
  const std::string high_note =
      "wq1dump: cell at column 300, row 0 is outside the sheet WQ1 holds\n";
  // The rows fill the area that DIMENSIONS gives, while the CSV stops at the last column and row
  // with a cell inside the sheet. So the cell of `many` at (0, 0) gives two lines with a tab in
  // each as rows, but a single 1 as CSV.
  const struct {
    const char* name;
    const std::string* file;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {"high: rows",
       &high_inside,
       {},
       0,
       "dimensions: columns 0-1, rows 0-1\nZo\xE2\x94\x9C\xC2\xBD\t\n\t\n",
       high_note},
      {"high: CSV", &high_inside, {"--csv"}, 0, "Zo\xE2\x94\x9C\xC2\xBD\r\n", high_note},
      {"high: records",
       &high_inside,
       {"--records"},
       0,
       "0\tBOF\tversion 0x5120\n"
       "6\tDIMENSIONS\tcolumns 0-1, rows 0-1\n"
       "18\tLABEL\t300\t0\tlabel\t'Caf\xC3\xA9\n"
       "33\tLABEL\t0\t0\tlabel\t'Zo\xE2\x94\x9C\xC2\xBD\n"
       "48\tEND\n"
       "52\tafter END\t4 bytes\n",
       ""},
      {"far: CSV", &far, {"--csv"}, 0, ",1\r\n", far_note},
      {"far: rows", &far, {}, 0, "dimensions: columns 0-1, rows 0-1\n\t1\n\t\n", far_note},
      {"far: records show it",
       &far,
       {"--records"},
       0,
       "0\tBOF\tversion 0x5120\n"
       "6\tDIMENSIONS\tcolumns 0-1, rows 0-1\n"
       "18\tINTEGER\t65535\t65535\tinteger\t2\n"
       "29\tINTEGER\t1\t0\tinteger\t1\n"
       "40\tEND\n"
       "44\tafter END\t4 bytes\n",
       ""},
      {"far: check",
       &far,
       {"--check"},
       1,
       "",
       "wq1dump: f.wq1: INTEGER cell at column 65535, row 65535 lies outside the dimensions at "
       "byte 18\n"},
      {"many: CSV", &many, {"--csv"}, 0, "1\r\n", many_notes},
      {"many: rows", &many, {}, 0, "dimensions: columns 0-1, rows 0-1\n1\t\n\t\n", many_notes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "f.wq1", *c.file);
    std::vector<std::string> argv{WQ1DUMP_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.emplace_back("f.wq1");
    const RunResult r = run_program(argv, dir.path());
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    // Compared whole, so a missing or extra note, or one out of file order, fails the case.
    EXPECT_EQ(c.err, r.err);
  }
}

// keldy writes the text's bytes as they are; wq1dump reads UTF-8 back when the first
// label beyond ASCII is UTF-8, and 437 when it is not, unless told. A label that begins
// with the rest of a character, as a piece of a word cut inside one does, is judged
// from its own characters on.
TEST(Wq1dump, ReadsLabelsInThePageTheirFirstHighByteSuggests) {
  // Shared by all the cases: keldy first writes the five worksheets here, then wq1dump reads them,
  // most of them more than once with different options.
  ScratchDir dir;
  const struct {
    // Base name of both the text file and the worksheet made from it.
    const char* name;
    std::string text;
    // Passed to keldy ahead of the two file names. For uber, the accented letters are stored in
    // 437 as 0x9A and 0x89. The first label could be the rest of a character followed by ASCII and
    // decides nothing; the 0x89 after Zo is no UTF-8, and it makes the whole file 437.
    std::vector<std::string> options;
  } texts[] = {
      {"utf8", "Zo\xC3\xAB 5\n\xE2\x82\xAC \\\n", {}},
      {"dos", "Caf\x82 Zo\xC3\xAB\n", {}},
      // 255 ASCII, then the word is cut inside its first accented letter: the first
      // label beyond ASCII is its rest, \xA9 and an e acute.
      {"cut", std::string(255, 'a') + "\xC3\xA9\xC3\xA9 Zo\xC3\xAB\n", {}},
      // The rest of the cut letter, then ASCII: a label that decides nothing.
      {"rest",
       std::string(255, 'a') + "\xC3\xA9"
                               "abc Zo\xC3\xAB\n",
       {}},
      // In 437 the U umlaut is 0x9A, which could end a character in UTF-8.
      {"uber",
       "\xC3\x9C"
       "ber Zo\xC3\xAB\n",
       {"-c", "437"}},
  };
  for (const auto& t : texts) {
    write_file(dir.path() / (std::string(t.name) + ".txt"), t.text);
    std::vector<std::string> args = t.options;
    args.insert(args.end(), {std::string(t.name) + ".txt", std::string(t.name) + ".wq1"});
    const RunResult made = run_keldy(args, dir.path());
    // A failed conversion ends the test here, since the cases below would have no worksheet to
    // read.
    ASSERT_EQ(0, made.status) << made.err;
  }
  // A byte the chosen page cannot decode is shown as \x and two hex digits, like the \x82 under
  // utf8. A real backslash is doubled in the rows, which keeps the two apart, but stays single in
  // the CSV.
  const struct {
    std::vector<std::string> args;
    // Told 437, the program shows each byte of a UTF-8 character by itself: the euro sign's E2 82
    // AC becomes a capital gamma, an e acute and a quarter sign.
    std::string out;
  } cases[] = {
      {{"utf8.wq1"}, "dimensions: columns 0-1, rows 0-2\nZo\xC3\xAB\t5\n\xE2\x82\xAC\t\\\\\n\t\n"},
      {{"--csv", "utf8.wq1"}, "Zo\xC3\xAB,5\r\n\xE2\x82\xAC,\\\r\n\"\",\r\n"},
      {{"--codepage", "437", "--csv", "utf8.wq1"},
       "Zo\xE2\x94\x9C\xC2\xBD,5\r\n\xCE\x93\xC3\xA9\xC2\xBC,\\\r\n\"\",\r\n"},
      // The first high label is no UTF-8: the whole file is 437, the later UTF-8 too.
      {{"dos.wq1"}, "dimensions: columns 0-1, rows 0-1\nCaf\xC3\xA9\tZo\xE2\x94\x9C\xC2\xBD\n\t\n"},
      {{"--records", "--codepage=1252", "dos.wq1"},
       "0\tBOF\tversion 0x5120\n"
       "6\tDIMENSIONS\tcolumns 0-1, rows 0-1\n"
       "18\tLABEL\t0\t0\tlabel\t'Caf\xE2\x80\x9A\n"
       "33\tLABEL\t0\t1\tlabel\t'\n"
       "44\tLABEL\t1\t0\tlabel\t'Zo\xC3\x83\xC2\xAB\n"
       "59\tEND\n"
       "63\tafter END\t4 bytes\n"},
      {{"--codepage=utf8", "dos.wq1"},
       "dimensions: columns 0-1, rows 0-1\nCaf\\x82\tZo\xC3\xAB\n\t\n"},
      {{"cut.wq1"},
       "dimensions: columns 0-2, rows 0-1\n" + std::string(253, 'a') +
           "\t\\xa9\xC3\xA9\tZo\xC3\xAB\n\t\t\n"},
      {{"--records", "cut.wq1"},
       "0\tBOF\tversion 0x5120\n"
       "6\tDIMENSIONS\tcolumns 0-2, rows 0-1\n"
       "18\tLABEL\t0\t0\tlabel\t'" +
           std::string(253, 'a') +
           "\n"
           "282\tLABEL\t0\t1\tlabel\t'\n"
           "293\tLABEL\t1\t0\tlabel\t'\\xa9\xC3\xA9\n"
           "307\tLABEL\t2\t0\tlabel\t'Zo\xC3\xAB\n"
           "322\tEND\n"
           "326\tafter END\t4 bytes\n"},
      // The rows read it in the coding the next label chose; the records, as it comes.
      {{"rest.wq1"},
       "dimensions: columns 0-2, rows 0-1\n" + std::string(253, 'a') +
           "\t\\xa9abc\tZo\xC3\xAB\n\t\t\n"},
      {{"--records", "rest.wq1"},
       "0\tBOF\tversion 0x5120\n"
       "6\tDIMENSIONS\tcolumns 0-2, rows 0-1\n"
       "18\tLABEL\t0\t0\tlabel\t'" +
           std::string(253, 'a') +
           "\n"
           "282\tLABEL\t0\t1\tlabel\t'\n"
           "293\tLABEL\t1\t0\tlabel\t'\xE2\x8C\x90"
           "abc\n"
           "308\tLABEL\t2\t0\tlabel\t'Zo\xC3\xAB\n"
           "323\tEND\n"
           "327\tafter END\t4 bytes\n"},
      {{"uber.wq1"},
       "dimensions: columns 0-1, rows 0-1\n\xC3\x9C"
       "ber\tZo\xC3\xAB\n\t\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.args.front());
    std::vector<std::string> argv{WQ1DUMP_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run_program(argv, dir.path());
    // An undecodable byte is not damage: those cases too must end with 0 and leave standard error
    // empty.
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
  }
}

}  // namespace
}  // namespace keldy::testing
