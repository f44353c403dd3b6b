// The reader run as a program: what it prints for a good worksheet, and how it
// refuses a damaged one.
#include <gtest/gtest.h>

#include "e2e/run_binary.h"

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

const std::string kUsage =
    "usage: wq1dump [--records] FILE.wq1\n"
    "       wq1dump --help | --version\n";

TEST(Wq1dump, PrintsRowsOrRecordsAndRefusesDamage) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string file;
    int status;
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
       "59\tEND\n",
       ""},
      {"cut short", {"s.wq1"}, kSheet.substr(0, 40), 1, "", "@s.wq1: "},
      {"no end", {"s.wq1"}, kSheet.substr(0, kSheet.size() - 8), 1, "", "@s.wq1: "},
      {"missing file", {"none.wq1"}, kSheet, 1, "", "@none.wq1: No such file or directory"},
      {"no file named", {}, kSheet, 2, "", "@usage: "},
      {"an unknown option", {"--record", "s.wq1"}, kSheet, 2, "", "@usage: "},
      {"help", {"--help"}, kSheet, 0, kUsage, ""},
      {"help among other arguments", {"--records", "--help", "s.wq1"}, kSheet, 0, kUsage, ""},
      {"version", {"--version"}, kSheet, 0, "wq1dump " KELDY_VERSION "\n", ""},
      {"a file named --help", {"--", "--help"}, kSheet, 1, "", "@--help: No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "s.wq1", c.file);
    std::vector<std::string> argv{WQ1DUMP_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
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

}  // namespace
}  // namespace keldy::testing
