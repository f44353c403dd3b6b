// The record splitter against Python's csv module (the cases and their fields in
// delimited_cases.inc, made by make_delimited_cases.py), fed every way the text may
// come in blocks; then the short forms of long numbers and the delimiter values.
#include "columns/delimited.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "columns/field_scan.h"
#include "columns/text_reader.h"
#include "support/fake_system.h"
#include "worksheet/code_page.h"
#include "worksheet/records.h"

namespace keldy::columns {
namespace {

using namespace std::literals;

struct Case {
  std::string_view name;
  char delimiter;
  bool quoted;
  std::string_view raw;       // the file's bytes
  std::string_view expected;  // the cells as make_delimited_cases.py lists them
};

constexpr Case kCases[] = {
#include "columns/delimited_cases.inc"
};

std::string shown(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b < 127 && b != '\\') {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// Lists the cells as the script does, and keeps every field.
class Listing final : public FieldSink {
 public:
  void field(const Field& f) override {
    records_ = std::max(records_, f.record + 1);
    fields.push_back(
        {f.record, f.column, f.quoted, std::string(f.text), f.size, std::string(f.number)});
    if (!f.makes_cell()) return;
    text_ += std::to_string(f.record) + ":" + std::to_string(f.column) + (f.quoted ? "q" : "") +
             "=" + shown(f.text);
    if (f.size > f.text.size()) text_ += "...(" + std::to_string(f.size) + ")";
    if (!f.number.empty()) text_ += "#" + std::string(f.number);
    text_ += "\n";
  }

  std::string listing(const RecordSplitter& s) const {
    std::string out = text_ + "records " + std::to_string(records_) + "\n";
    if (s.open_quote_line() != 0)
      out += "open quote on line " + std::to_string(s.open_quote_line()) + "\n";
    return out;
  }

  struct Kept {
    std::int64_t record, column;
    bool quoted;
    std::string text;
    std::uint64_t size;
    std::string number;
  };
  std::vector<Kept> fields;

 private:
  std::string text_;
  std::int64_t records_ = 0;
};

Dialect dialect_of(const Case& c) { return {c.delimiter, c.quoted}; }

// The file read as the field modes read it, each run the reader hands out fed to the
// splitter.
std::string through_reader(const Case& c, std::size_t read_size) {
  testing::FakeSystem sys;
  sys.files["t"] = std::string(c.raw);
  sys.read_size = read_size;
  auto f = sys.open("t", platform::Mode::Read);
  EXPECT_TRUE(f);
  columns::TextReader in(sys, *f, TextReader::kNoLimit, CarriageReturns::AsFound);
  Listing out;
  RecordSplitter s(dialect_of(c), out);
  for (std::string_view run; !(run = in.rest()).empty(); in.skip(run.size())) s.feed(run);
  s.finish();
  return out.listing(s);
}

// The text as the reader hands it out, whole.
std::string read_text(std::string_view raw) {
  testing::FakeSystem sys;
  sys.files["t"] = std::string(raw);
  auto f = sys.open("t", platform::Mode::Read);
  EXPECT_TRUE(f);
  columns::TextReader in(sys, *f, TextReader::kNoLimit, CarriageReturns::AsFound);
  std::string text;
  for (std::string_view run; !(run = in.rest()).empty(); in.skip(run.size())) text += run;
  return text;
}

// The text fed in pieces that end at `cuts`.
std::string in_pieces(const Case& c, std::string_view text, const std::vector<std::size_t>& cuts) {
  Listing out;
  RecordSplitter s(dialect_of(c), out);
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    s.feed(text.substr(at, cut - at));
    at = cut;
  }
  s.feed(text.substr(at));
  s.finish();
  return out.listing(s);
}

TEST(RecordSplitter, CutsFieldsAsPythonsCsvDoes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(through_reader(c, std::size_t{1} << 16), c.expected);
  }
}

// A field, a quote, a doubled quote or spaces split between two blocks read the same.
TEST(RecordSplitter, ReadsTheSameHoweverTheTextIsCut) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t size : {1u, 2u, 3u, 7u, 64u})
      EXPECT_EQ(through_reader(c, size), c.expected) << "reads of " << size;
    const std::string text = read_text(c.raw);
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < text.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(in_pieces(c, text, every_byte), c.expected) << "byte by byte";
    const std::size_t step = text.size() > 2000 ? 7 : 1;
    for (std::size_t cut = 0; cut <= text.size(); cut += step)
      ASSERT_EQ(in_pieces(c, text, {cut}), c.expected) << "cut at " << cut;
  }
}

TEST(RecordSplitter, CountsTheLineFeedsThatEndRecords) {
  Listing out;
  RecordSplitter s({',', true}, out);
  s.feed("a\n\"b\nc\"\n\nd");
  s.finish();
  EXPECT_EQ(s.record_ends(), 3);  // not the one inside the quotes
  EXPECT_EQ(s.open_quote_line(), 0);
  ASSERT_EQ(out.fields.size(), 4u);
  EXPECT_EQ(out.fields[3].record, 3);
  EXPECT_EQ(out.fields[3].text, "d");
}

TEST(RecordSplitter, TellsTheLineOfAQuoteNeverClosed) {
  Listing out;
  RecordSplitter s({',', true}, out);
  s.feed("\"a\nb\",c\nd,\"e\n\nf");
  s.finish();
  EXPECT_EQ(s.open_quote_line(), 3);
  EXPECT_EQ(open_quote_warning(s.open_quote_line()),
            "Warning: the quote opened on line 3 is never closed\n");
}

// The number of a long field, fed in one piece and byte by byte, in either dialect.
std::string long_number(std::string_view field, bool quoted) {
  std::string seen;
  for (const bool bytewise : {false, true}) {
    Listing out;
    RecordSplitter s({',', quoted}, out);
    const std::string text = std::string(field) + ",x\n";
    if (bytewise) {
      for (const char c : text) s.feed(std::string_view(&c, 1));
    } else {
      s.feed(text);
    }
    s.finish();
    EXPECT_EQ(out.fields.size(), 2u);
    if (out.fields.empty()) return {};
    if (bytewise) {
      EXPECT_EQ(out.fields[0].number, seen) << "byte by byte";
    }
    seen = out.fields[0].number;
  }
  return seen;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RecordSplitter, GivesALongNumberInShortForm) {
  const struct {
    std::string field;
    bool quoted;
    std::string form;  // empty: no number
  } cases[] = {
      {repeat("0", 2000) + "42", false, "42"},
      {"-" + repeat("0", 300), false, "-0"},
      {"+" + repeat("0", 300) + "7", false, "7"},
      {repeat("0", 300) + ".", false, "0."},
      {repeat("0", 300) + ".5", false, "0.5"},
      {"." + repeat("5", 300), false, "." + repeat("5", 300)},
      {repeat("1", 300) + "   ", false, repeat("1", 300)},  // spaces at the end are no part
      {"\"" + repeat("1", 300) + "\"   ", true, repeat("1", 300)},
      {"\" \t\n" + repeat("2", 300) + "\"", true, repeat("2", 300)},  // white space first
      {repeat("9", 400), false, repeat("9", 310)},  // beyond a double's range, and still so
      {"1." + repeat("0", 1200), false, "1." + repeat("0", 1100)},
      {"1." + repeat("0", 1200) + "3", false, "1." + repeat("0", 1100) + "1"},
      {"0." + repeat("0", 2000) + "1", false, "0." + repeat("0", 1100) + "1"},
      // No number: a letter, a second full stop or sign, a space or tab inside the cell,
      // spaces inside the quotes at its end, no digit.
      {repeat("1", 300) + "x", false, ""},
      {repeat("1", 150) + "." + repeat("1", 150) + ".", false, ""},
      {"+-" + repeat("1", 300), false, ""},
      {repeat("1", 300) + " 2", false, ""},
      {repeat("1", 300) + "\t", false, ""},
      {"- " + repeat("1", 300), false, ""},
      {"\"" + repeat("1", 300) + " \"", true, ""},
      {"\"" + repeat("1", 300) + "\"x", true, ""},
      {repeat(".", 300), false, ""},
      {repeat("1", 5000) + "e5", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field.substr(0, 40));
    EXPECT_EQ(long_number(c.field, c.quoted), c.form);
  }
}

double read_fixed(std::string_view s) {
  const std::size_t from = s.find_first_not_of("+-");
  double v = 0;
  const auto r = std::from_chars(s.data() + from, s.data() + s.size(), v, std::chars_format::fixed);
  EXPECT_EQ(r.ptr, s.data() + s.size()) << s.substr(0, 40);
  if (r.ec == std::errc::result_out_of_range) v = HUGE_VAL;
  return s[0] == '-' ? -v : v;
}

// The short form reads as the same double as the whole field, where the rounding is
// decided far past the digits a label would keep.
TEST(RecordSplitter, TheShortFormReadsAsTheSameDouble) {
  const std::string halfway = "9007199254740993";  // 2^53 + 1: halfway between two doubles
  const struct {
    std::string field;
    double value;
  } cases[] = {
      {halfway + "." + repeat("0", 2000), 9007199254740992.0},        // a tie: to the even one
      {halfway + "." + repeat("0", 2000) + "1", 9007199254740994.0},  // just above: up
      {repeat("0", 3000) + halfway + "." + repeat("0", 1099) + "1", 9007199254740994.0},
      {"-" + repeat("0", 500) + "1.5", -1.5},
      {repeat("1", 309), NAN},  // NAN: as the whole field reads
      {"0.1" + repeat("3", 1500), NAN},
      {repeat("9", 309), HUGE_VAL},
      {repeat("9", 1000) + ".5", HUGE_VAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field.substr(0, 40));
    const std::string form = long_number(c.field, false);
    ASSERT_FALSE(form.empty());
    EXPECT_LE(form.size(), kMaxNumberForm);
    if (!std::isnan(c.value)) {
      EXPECT_EQ(read_fixed(form), c.value);
    }
    if (c.value != HUGE_VAL) {
      EXPECT_EQ(read_fixed(form), read_fixed(c.field));
    }
  }
}

// What a field hands on is enough to write its label in any code page.
TEST(RecordSplitter, HoldsEnoughOfALabelForItsCut) {
  static_assert(kMaxLabel == worksheet::kMaxLabel);
  static_assert(kHeldBytes >= 4 * worksheet::kMaxLabel + 3);
  const std::string emoji = "\xF0\x9F\x98\x80";
  Listing out;
  RecordSplitter s({'\t', false}, out);
  s.feed(repeat(emoji, 1000) + "\n");
  s.finish();
  ASSERT_EQ(out.fields.size(), 1u);
  EXPECT_EQ(out.fields[0].size, 4000u);
  EXPECT_EQ(out.fields[0].text.size(), kHeldBytes);
  const auto* page = worksheet::find_code_page(437);
  const worksheet::Label label = worksheet::encode_label(out.fields[0].text, {page});
  EXPECT_EQ(label.text(), std::string(253, '?'));
  EXPECT_TRUE(label.cut);
}

// The first reading counts records and fields without the splitter, eight bytes at a
// time: the same figures, read in any pieces.
TEST(RecordSplitter, TheCountsOfTheFirstReadingAreItsOwn) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name));
    const std::string text = read_text(c.raw);
    struct Widest final : FieldSink {
      std::int64_t last_col = 0;
      void field(const Field& f) override { last_col = std::max(last_col, f.column); }
    } widest;
    RecordSplitter s(dialect_of(c), widest);
    s.feed(text);
    s.finish();
    for (const std::size_t read_size : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
      testing::FakeSystem sys;
      sys.files["t"] = std::string(c.raw);
      sys.read_size = read_size;
      auto f = sys.open("t", platform::Mode::Read);
      ASSERT_TRUE(f);
      TextReader in(sys, *f, TextReader::kNoLimit, CarriageReturns::AsFound);
      std::int64_t open_quote = -1;
      const Counts counts = analyse_fields(in, dialect_of(c), open_quote);
      EXPECT_EQ(counts.line_feeds, s.record_ends());
      EXPECT_EQ(counts.most_boundaries, widest.last_col);
      EXPECT_EQ(counts.last_word_col, widest.last_col);
      EXPECT_EQ(open_quote, s.open_quote_line());
    }
  }
}

TEST(Delimiter, OneByteThatEndsNoLineAndOpensNoQuote) {
  for (const std::string_view ok : {","sv, ";"sv, "|"sv, "\t"sv, ":"sv, "\x7F"sv, "\xA7"sv})
    EXPECT_EQ(delimiter_error(ok), std::nullopt) << shown(ok);
  for (const std::string_view bad :
       {" "sv, "\""sv, "\r"sv, "\n"sv, "\0"sv, ""sv, ",,"sv, "ab"sv, "\xC3\xA9"sv, "\\t"sv}) {
    const auto error = delimiter_error(bad);
    ASSERT_TRUE(error) << shown(bad);
    EXPECT_EQ(*error, "keldy: invalid delimiter '" + std::string(bad) + "'");
  }
}

// A `=` right before a quoted field, as spreadsheet programs write text that looks like
// a number, makes the field text: its cell is what the quotes hold and after them, and a
// label whatever it reads as. Anywhere else a `=` is a byte of its field. The same in
// any pieces, and the first reading counts the same fields.
TEST(RecordSplitter, AnEqualsSignBeforeAQuoteMakesText) {
  const struct {
    const char* text;
    const char* listing;  // field: 't' text, 'q' quoted; its cell
  } cases[] = {
      {"=\"00501\",=\"4.10\"\n", "0:0t=00501|0:1t=4.10|"},
      {"  =\"a,b\" x ,2\n", "0:0t=a,b x|0:1=2|"},
      {"=\"\"\n", "0:0t=|"},
      {"=\"say \"\"hi\"\"\",=5\n", "0:0t=say \"hi\"|0:1==5|"},
      {"=,= \"x\",x=\"y\"\n", "0:0==|0:1== \"x\"|0:2=x=\"y\"|"},
      {"a,=", "0:0=a|0:1==|"},
      {"=\"line\nfeed\",3\n=\"", "0:0t=line\nfeed|0:1=3|1:0t=|"},
  };
  struct Marked final : FieldSink {
    std::string out;
    std::int64_t last_col = 0, texts = 0;
    void field(const Field& f) override {
      last_col = std::max(last_col, f.column);
      texts += f.as_text;
      if (!f.makes_cell()) return;
      out += std::to_string(f.record) + ":" + std::to_string(f.column) + (f.as_text ? "t" : "") +
             "=" + std::string(f.text) + "|";
      EXPECT_TRUE(!f.as_text || f.quoted);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      Marked m;
      RecordSplitter s({',', true}, m);
      s.feed(std::string_view(text).substr(0, cut));
      s.feed(std::string_view(text).substr(cut));
      s.finish();
      EXPECT_EQ(m.out, c.listing) << "cut at " << cut;
      if (cut != 0) continue;
      // Without quoting, `=` and quotes are bytes like any other.
      Marked plain;
      RecordSplitter p({',', false}, plain);
      p.feed(text);
      p.finish();
      EXPECT_EQ(plain.texts, 0);
      for (const std::size_t read_size : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
        testing::FakeSystem sys;
        sys.files["t"] = text;
        sys.read_size = read_size;
        auto f = sys.open("t", platform::Mode::Read);
        ASSERT_TRUE(f);
        TextReader in(sys, *f);
        std::int64_t open_quote = -1;
        const Counts counts = analyse_fields(in, {',', true}, open_quote);
        EXPECT_EQ(counts.line_feeds, s.record_ends());
        EXPECT_EQ(counts.most_boundaries, m.last_col);
        EXPECT_EQ(open_quote, s.open_quote_line());
      }
    }
  }
  // The counts eight bytes at a time, with a `=` and its quote at any place in them.
  for (std::size_t pad = 0; pad < 12; ++pad) {
    const std::string text =
        std::string(pad, 'x') + ",=\"a,b,c\",y\n" + std::string(pad, 'z') + "=\",\"\n";
    Marked m;
    RecordSplitter s({',', true}, m);
    s.feed(text);
    s.finish();
    testing::FakeSystem sys;
    sys.files["t"] = text;
    auto f = sys.open("t", platform::Mode::Read);
    ASSERT_TRUE(f);
    TextReader in(sys, *f);
    std::int64_t open_quote = -1;
    const Counts counts = analyse_fields(in, {',', true}, open_quote);
    EXPECT_EQ(counts.most_boundaries, 2) << pad;
    EXPECT_EQ(m.last_col, 2) << pad;
  }
}

}  // namespace
}  // namespace keldy::columns
