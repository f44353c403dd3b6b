// What a whole run writes on its two streams, as one file holds them when both go to
// it: each warning and stop in its place among the progress lines.
#include "driver/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "run/exit_status.h"
#include "support/fake_system.h"
#include "support/texts.h"

namespace keldy::driver {
namespace {

using columns::SplitMode;
namespace texts = testing::texts;

// `text` with each of its lines after "out: " or "err: ", as the fake's transcript.
std::string on(const char* stream, const std::string& text) {
  std::string lines;
  for (std::size_t at = 0; at < text.size();) {
    // One past the line feed, or the end of the text when the last line has none: for "a\nb" the
    // second round gives min(npos, 2) + 1 = 3. Without the min, npos + 1 would wrap to 0 and the
    // loop would not advance. An empty text does not enter the loop, so size() - 1 cannot wrap.
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    lines += stream + text.substr(at, end - at);
    at = end;
  }
  return lines;
}

// The prefixes must match those of the fake's transcript to the character, space included.
std::string out(const std::string& text) { return on("out: ", text); }
std::string err(const std::string& text) { return on("err: ", text); }

// The closing report of a run that took no time on the fake's clock.
std::string report(const std::string& figures) {
  // The report opens with a blank line, which becomes a line holding just the prefix.
  return out("\nKELDY has finished processing your text file.\n" + figures +
             "This operation took 0 minute(s) and 0 second(s).\n"
             "Average number of cells processed per second: 0.00.\n");
}

TEST(Streams, OneFileHoldsBothInTheOrderOfTheRun) {
  const std::string two_by_two = "a b\nc d\n";
  std::string too_wide = "w0";
  for (int j = 1; j < 257; ++j) too_wide += " w" + std::to_string(j);
  const std::string small_report =
      report("A total of 1 columns and 1 rows were parsed\nfor a total of 1 records (cells).\n");
  const struct {
    const char* name;
    std::string text;
    SplitMode mode;
    std::function<void(testing::FakeSystem&)> arrange;
    int status;
    std::string transcript;
  } cases[] = {
      {"in memory: standard output alone", two_by_two, SplitMode::InMemory, nullptr, EXIT_DONE,
       out(texts::kAnalyzing + texts::kParsing + texts::kCleaningUp) + small_report},
      {"disk access: its notice between the analysis and the cells", two_by_two,
       SplitMode::DiskAccess, nullptr, EXIT_DONE,
       out(texts::kAnalyzing) + err(texts::kDiskAccess) +
           out(texts::kParsing + texts::kCleaningUp) + small_report},
      {"a line too wide: the warning between the analysis and the cells", too_wide + "\n",
       SplitMode::Choose, nullptr, EXIT_DONE,
       out(texts::kAnalyzing) + err(texts::kColumnsWarning) +
           out(texts::kParsing + texts::kCleaningUp) +
           report("A total of 255 columns and 0 rows were parsed\n"
                  "for a total of 0 records (cells).\n")},
      {"a column file left behind: the warning between the clean-up and the report", two_by_two,
       SplitMode::InMemory,
       [](auto& s) {
         s.failing_removes.insert(".keldy-000000/1.TMP");
         s.error = EBUSY;
       },
       EXIT_DONE,
       out(texts::kAnalyzing + texts::kParsing + texts::kCleaningUp) +
           err("Warning: could not remove .keldy-000000/1.TMP (Device or resource busy)\n"
               "Warning: could not remove .keldy-000000 (Directory not empty)\n") +
           small_report},
      {"the work directory left behind, the text kept in memory: the same place", two_by_two,
       SplitMode::Choose,
       [](auto& s) {
         s.failing_removes.insert(".keldy-000000");
         s.error = EBUSY;
       },
       EXIT_DONE,
       out(texts::kAnalyzing + texts::kParsing + texts::kCleaningUp) +
           err("Warning: could not remove .keldy-000000 (Device or resource busy)\n") +
           small_report},
      {"a stop: after the lines of the stages before it", two_by_two, SplitMode::DiskAccess,
       [](auto& s) {
         s.failing_reads.insert(".keldy-000000/0.TMP");
         s.error = EIO;
       },
       EXIT_STOPPED,
       out(texts::kAnalyzing) + err(texts::kDiskAccess) + out(texts::kParsing) +
           err("Error reading input files: 0.TMP function parseit (Input/output error)\n" +
               texts::kTerminated)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSystem sys;
    sys.files["in.txt"] = c.text;
    if (c.arrange) c.arrange(sys);
    const char* const argv[] = {"keldy", "in.txt", "out.wq1"};
    EXPECT_EQ(c.status, run(3, argv, sys, c.mode));
    EXPECT_EQ(c.transcript, sys.streams.transcript());
  }
}

// A text whose name ends as a CSV's or a TSV's does, converted in the default mode, gets
// a note of the option that reads its fields, once, as the last thing on standard error:
// after the report, after a warning that the report could not be written, -q or not.
// A mode option, another name or a stop says nothing of it.
TEST(Streams, ATextNamedAsCsvOrTsvReadAsWordsIsToldOfLast) {
  const auto note = [](const std::string& name, const std::string& option) {
    return err("Note: " + name + " was read as space-separated words; " + option +
               " reads its fields\n");
  };
  const std::string report_end = out("Average number of cells processed per second: 0.00.\n");
  const struct {
    std::vector<const char*> args;  ///< the options and the text; the worksheet follows
    std::function<void(testing::FakeSystem&)> arrange;
    int status;
    std::string before, note;  ///< how the transcript ends: the note, and what comes before
  } cases[] = {
      {{"data.csv"}, nullptr, EXIT_DONE, report_end, note("data.csv", "--csv")},
      {{"-q", "dir/DATA.Tsv"}, nullptr, EXIT_DONE, "", note("dir/DATA.Tsv", "-t")},
      {{"x.CsV", "-qc", "437"},
       [](auto& s) { s.files["x.CsV"] = "\xE2\x82\xAC\n"; },
       EXIT_DONE,
       err("Warning: 1 character is not in code page 437 and was written as '?'\n"),
       note("x.CsV", "--csv")},
      {{"data.csv"},
       [](auto& s) {
         s.failing_stdout = true;
         s.error = ENOSPC;
       },
       EXIT_DONE,
       err("Warning: could not write the report (No space left on device)\n"),
       note("data.csv", "--csv")},
      {{"--csv", "data.csv"}, nullptr, EXIT_DONE, report_end, ""},
      {{"-t", "data.tsv"}, nullptr, EXIT_DONE, report_end, ""},
      {{"-d;", "data.csv"}, nullptr, EXIT_DONE, report_end, ""},
      {{"-a", "data.csv"}, nullptr, EXIT_DONE, report_end, ""},
      {{"data.csv.txt"}, nullptr, EXIT_DONE, report_end, ""},
      {{"csv"}, nullptr, EXIT_DONE, report_end, ""},
      {{"-"}, nullptr, EXIT_DONE, report_end, ""},
      {{"data.csv"},
       [](auto& s) { s.failing_renames = true; },
       EXIT_STOPPED,
       err(texts::kTerminated),
       ""},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = c.args;
    argv.insert(argv.begin(), "keldy");
    argv.push_back("out.wq1");
    SCOPED_TRACE(::testing::PrintToString(argv));
    testing::FakeSystem sys;
    for (const char* name : c.args) sys.files[name] = "a,b 1\n\"c\",2\n";
    if (c.arrange) c.arrange(sys);
    EXPECT_EQ(c.status, run(static_cast<int>(argv.size()), argv.data(), sys));
    const std::string said = sys.streams.transcript();
    EXPECT_TRUE(said.ends_with(c.before + c.note)) << said;
    std::size_t notes = 0;
    for (std::size_t at = 0; (at = said.find("Note: ", at)) != std::string::npos; ++at) ++notes;
    EXPECT_EQ(notes, c.note.empty() ? 0u : 1u) << said;
  }
}

}  // namespace
}  // namespace keldy::driver
