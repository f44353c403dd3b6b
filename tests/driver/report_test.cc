/*
 * Checks the closing report built from a row count, a column count, the elapsed whole seconds and
 * a finer time in seconds. The average divides the cells by the whole seconds, and turns to the
 * finer time when those are 0. The tests search for fragments, so each checks its own part of the
 * text.
 */
#include "driver/report.h"

#include <gtest/gtest.h>

namespace keldy::driver {
namespace {

// The rows shown are the count less one, and the records are that times the columns: 3 and 2 give
// 2 x 2 = 4, and no rows give -1. For 8191 and 256 the product is 2096640, far beyond the 16 bits
// of the arguments, so it needs a wider type.
TEST(Report, FiguresAreTheAnalysisCountsNotTheCellsWritten) {
  const struct {
    std::int16_t rows, cols;
    const char* figures;
  } cases[] = {
      {3, 2, "A total of 2 columns and 2 rows were parsed\nfor a total of 4 records (cells).\n"},
      {0, 0, "A total of 0 columns and -1 rows were parsed\nfor a total of 0 records (cells).\n"},
      {8191, 256,
       "A total of 256 columns and 8190 rows were parsed\nfor a total of 2096640 records "
       "(cells).\n"},
  };
  for (const auto& c : cases) {
    const std::string text = report_text(c.rows, c.cols, 10, 10.0);
    EXPECT_EQ(0u, text.find("\nKELDY has finished processing your text file.\n"));
    EXPECT_NE(std::string::npos, text.find(c.figures)) << text;
  }
}

TEST(Report, SplitsMinutesOnlyPastSixtySeconds) {
  const struct {
    std::int64_t elapsed;
    const char* time;
    const char* average;  // 120 cells over the whole elapsed time
  } cases[] = {
      {45, "0 minute(s) and 45 second(s)", "2.67"},   {60, "0 minute(s) and 60 second(s)", "2.00"},
      {61, "1 minute(s) and 1 second(s)", "1.97"},    {90, "1 minute(s) and 30 second(s)", "1.33"},
      {119, "1 minute(s) and 59 second(s)", "1.01"},  {150, "2 minute(s) and 30 second(s)", "0.80"},
      {-5, "0 minute(s) and -5 second(s)", "-24.00"},  // the clock set back
  };
  for (const auto& c : cases) {
    // 61 rows count as 60, which times 2 columns makes the 120 cells. The finer time of 1.0 would
    // give 120.00 if it were used by mistake.
    const std::string text = report_text(61, 2, c.elapsed, 1.0);
    EXPECT_NE(std::string::npos,
              text.find(std::string("This operation took ") + c.time + ".\n" +
                        "Average number of cells processed per second: " + c.average + ".\n"))
        << text;
  }
}

TEST(Report, ARunWithinOneSecondHasAFiniteAverage) {
  EXPECT_NE(std::string::npos,
            report_text(61, 2, 0, 0.25).find("per second: 480.00.\n"));  // 120 cells in 0.25 s
  EXPECT_NE(std::string::npos, report_text(0, 0, 0, 0.0).find("per second: 0.00.\n"));
  // With both times 0 there is nothing to divide by, and the average must read 0.00 rather than
  // infinity, even with 120 cells.
  EXPECT_NE(std::string::npos, report_text(61, 2, 0, 0.0).find("per second: 0.00.\n"));
}

}  // namespace
}  // namespace keldy::driver
