#include "columns/analysis.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "columns/aligned_scan.h"
#include "columns/disk_split.h"
#include "columns/field_scan.h"
#include "columns/in_memory_split.h"
#include "columns/number_form.h"
#include "columns/word_scan.h"
#include "common/byte_scan.h"
#include "common/utf8.h"
#include "console/console.h"
#include "run/failures.h"
#include "run/notices.h"

namespace keldy::columns {

using bytes::bytes_equal, bytes::count_high_bits, bytes::load8;

namespace {

// The runs longer than 255 characters, which the word rule cuts unless they read whole
// as a number within a double's range (LongRun): each is told from its characters in the
// current span (what the reader hands out at once, rest()) and, through what was kept of
// it, in the spans before. A run that goes on past a span is kept as its bytes while it
// is short, as nearly every one is (the last word of each line of a text with CRLF ends,
// where every carriage return ends a span), and given to the rule once it is long.
class LongRuns {
 public:
  explicit LongRuns(CutUnit cut) : rule_(form_, cut) {}

  /// The next span, which begins `from` characters into the text.
  void next(std::string_view text, std::int64_t from) {
    text_ = text;
    text_from_ = from;
  }
  /// At the end of the span, at `end`: the run from `from` goes on past it.
  void keep(std::int64_t from, std::int64_t end) {
    if (kept_from_ != from) {
      kept_from_ = from;
      held_ = 0;
      in_rule_ = false;
    }
    const std::int64_t own = std::max(from, text_from_);
    const auto n = static_cast<std::size_t>(end - own);
    if (!in_rule_ && n <= held_bytes_.size() - held_) [[likely]] {
      std::memcpy(held_bytes_.data() + held_, text_.data() + (own - text_from_), n);
      held_ += n;
      return;
    }
    to_rule();
    add(from, end);
  }
  /// The words that the cuts add to the run of the characters from `from` to `at`.
  [[gnu::noinline]] std::int64_t words_added(std::int64_t from, std::int64_t at) {
    if (from >= text_from_ || kept_from_ != from) {  // nothing of it kept
      held_ = 0;
      in_rule_ = false;
    }
    to_rule();
    add(from, at);
    kept_from_ = -1;
    in_rule_ = false;
    if (!rule_.number().empty()) return 0;
    return rule_.words() - 1;
  }

 private:
  // The bytes held so far begin the run the rule is given.
  [[gnu::noinline]] void to_rule() {
    if (in_rule_) return;
    rule_.reset();
    rule_.add(std::string_view(held_bytes_.data(), held_));
    in_rule_ = true;
  }
  void add(std::int64_t from, std::int64_t to) {
    const std::int64_t own = std::max(from, text_from_);
    rule_.add(
        std::string_view(text_.data() + (own - text_from_), static_cast<std::size_t>(to - own)));
  }

  std::string_view text_;
  std::int64_t text_from_ = 0;
  std::int64_t kept_from_ = -1;  // where the run kept begins
  std::array<char, 256> held_bytes_{};
  std::size_t held_ = 0;  // of held_bytes_, while the run is not in rule_
  bool in_rule_ = false;
  NumberForm form_;
  LongRun rule_;
};

// The analysis of the default mode as it goes, a span at a time.
struct WordCounts {
  Counts c;
  std::int64_t line_boundaries = 0;  // boundaries so far on the current line
  // The length of the current stretch is the characters read (`read`) less those read
  // up to the last boundary (`stretch_from`), so that eight characters can be counted
  // at once.
  std::int64_t read = 0, stretch_from = 0;
  bool space_before = false;  // the text begins as if after a letter
  // The words of a line as the word scan places them, counted from its boundaries: each
  // ends a run but a leading space, and the last run may end at the line feed instead.
  // The scan cuts a run of more than 255 characters into several words, which push the
  // line's later words right. Runs that long are rare, so they are found from the gaps
  // between separators: `last_sep` is where the last space or line feed stood, and
  // `cut_words` the words the cuts add on the current line.
  std::int64_t last_sep = -1, cut_words = 0, line_from = 0;
  bool line_begins = true, leading_space = false;
  // A run longer than 255 characters seen since span() began: it may be a long number,
  // which is not cut, and telling one takes a call that costs the loop of span() much
  // of its speed even where it is never made, so that the span is counted again,
  // carefully, where one was seen.
  bool long_seen = false;

  template <bool careful>
  void separator_at([[maybe_unused]] LongRuns* runs, std::int64_t at) {
    if (const std::int64_t length = at - last_sep - 1; length > 255) [[unlikely]] {
      if constexpr (careful) {
        cut_words += runs->words_added(last_sep + 1, at);
      } else {
        long_seen = true;
        cut_words += words_of_run(length) - 1;
      }
    }
    last_sep = at;
  }
  void end_line(std::int64_t at) {
    const bool leading = !line_begins && leading_space;
    const bool last_run = at > line_from && !space_before;
    const std::int64_t words = line_boundaries - leading + last_run + cut_words;
    c.last_word_col = std::max(c.last_word_col, words - 1);
    cut_words = 0;
  }

  /// Counts the span `text`; `careful` with the long runs told by `runs`.
  template <bool careful>
  [[gnu::always_inline]] void span(std::string_view text, LongRuns* runs) {
    std::size_t i = 0;
    while (i < text.size()) {
      if (i + 8 <= text.size()) {
        const std::uint64_t v = load8(text.data() + i);
        if (bytes_equal(v, '\n') == 0) {
          // Eight characters without a line feed: their boundaries are the spaces not
          // preceded by a space, and only the stretches that end at them can count.
          const std::uint64_t spaces = bytes_equal(v, ' ');
          if (line_begins) {
            leading_space = (spaces & 0x80) != 0;
            line_begins = false;
          }
          if (spaces != 0) {
            // Only the first space here can end a run that began before these eight.
            if (read + 8 - last_sep > 256)
              separator_at<careful>(runs, read + std::countr_zero(spaces) / 8);
            last_sep = read + (63 - std::countl_zero(spaces)) / 8;
          }
          std::uint64_t boundaries = spaces & ~((spaces << 8) | (space_before ? 0x80u : 0u));
          if (boundaries != 0) {
            line_boundaries += count_high_bits(boundaries);
            if (c.cell >= 8) {
              // A stretch that starts among these eight is shorter than eight: only
              // the first boundary can end a longer stretch, and the last sets stretch_from.
              c.cell = std::max(c.cell, read + std::countr_zero(boundaries) / 8 + 1 - stretch_from);
              stretch_from = read + (63 - std::countl_zero(boundaries)) / 8 + 1;
            } else {
              for (; boundaries != 0; boundaries &= boundaries - 1) {
                const std::int64_t at = read + std::countr_zero(boundaries) / 8 + 1;
                c.cell = std::max(c.cell, at - stretch_from);
                stretch_from = at;
              }
            }
          }
          space_before = (spaces >> 63) != 0;
          read += 8;
          i += 8;
          continue;
        }
      }
      // One character, as the analysis is specified; line feeds come this way.
      const char ch = text[i++];
      const std::int64_t at = read++;
      if (line_begins) {
        leading_space = ch == ' ';
        line_begins = false;
      }
      if (ch == ' ') {
        separator_at<careful>(runs, at);
        if (!space_before) {
          ++line_boundaries;
          c.cell = std::max(c.cell, read - stretch_from);
          stretch_from = read;
        }
        space_before = true;
        continue;
      }
      if (ch == '\n') {
        separator_at<careful>(runs, at);
        end_line(at);
        line_begins = true;
        line_from = read;
        ++c.line_feeds;
        c.most_boundaries = std::max(c.most_boundaries, line_boundaries);
        line_boundaries = 0;
      }
      space_before = false;
    }
  }
};

// span() again where a long run in it may be a number word.
[[gnu::noinline]] void count_carefully(WordCounts& w, std::string_view text, LongRuns& runs) {
  w.span<true>(text, &runs);
}

}  // namespace

Counts analyse(TextReader& in, CutUnit cut) {
  WordCounts w, before;  // before: w before the current span, where it may be needed
  LongRuns long_runs(cut);
  for (std::string_view text; !(text = in.rest()).empty(); in.skip(text.size())) {
    long_runs.next(text, w.read);
    // Only where a run that ends in this span may be long are the counts kept
    // to count it again: not in one as short as each line of a text with CRLF ends is.
    if (w.read - w.last_sep + static_cast<std::int64_t>(text.size()) > 256) before = w;
    w.span<false>(text, nullptr);
    if (w.long_seen) [[unlikely]] {  // and so before was kept
      WordCounts again = before;
      count_carefully(again, text, long_runs);
      w = again;
    }
    long_runs.keep(w.last_sep + 1, w.read);
  }
  long_runs.next({}, w.read);
  // A last line without a line feed is as wide as its boundaries make it.
  w.separator_at<true>(&long_runs, w.read);
  w.end_line(w.read);
  w.c.most_boundaries = std::max(w.c.most_boundaries, w.line_boundaries);
  return w.c;
}

void set_dimensions(const Counts& counts, RunState& state, platform::System& sys) {
  state.end_row = static_cast<std::int16_t>(std::min<std::int64_t>(counts.line_feeds, 32767));
  const std::int64_t widest = std::max(counts.most_boundaries, counts.last_word_col);
  state.end_col = static_cast<std::int16_t>(std::min<std::int64_t>(widest, 32767));
  if (counts.line_feeds > kMaxRow) {
    to_stderr(sys, notice(Notice::TooManyRows));
    state.end_row = kMaxRow;
  }
  if (widest > kMaxCol) {
    to_stderr(sys, notice(Notice::TooManyColumns));
    state.end_col = kMaxCol;
  }
}

std::int64_t column_buffer_size(const Counts& c) {
  constexpr std::int64_t kHuge = std::int64_t{1} << 40;
  const std::int64_t f[] = {c.cell + 1, c.line_feeds, c.most_boundaries};
  std::int64_t product = 1;
  for (std::int64_t x : f) {
    if (x == 0) return 0;
    product = x > kHuge / product ? kHuge : product * x;
  }
  return product;
}

void split(const std::string& infile, platform::File& in, RunState& state, Scratch& scratch,
           platform::System& sys, SplitMode mode, const Layout& layout, HeldText* held,
           std::uint64_t size) {
  if (!state.quiet) to_stdout(sys, notice(Notice::Analyzing));
  // One reading of the text. Its rows are kept where they fit; otherwise a split reads
  // the same descriptor again, the bytes that the analysis counted and no more, and
  // stops if they are not the same bytes.
  Counts counts;
  Reading first;
  HeldText own;  // the split's alone, where the caller keeps nothing
  HeldText& h = held != nullptr ? *held : own;
  Layout read_as = layout;
  read_as.edges = &h.edges;
  read_as.record_starts = &h.record_starts;
  if (held != nullptr && mode == SplitMode::Choose) {
    try {
      // Records of quoted fields may span lines: such a text is kept whole or not at all.
      h.text.emplace(size, kKeptBudget,
                     layout.kind != Layout::Kind::Fields || !layout.dialect.quoted);
    } catch (const std::bad_alloc&) {
      h.text.reset();  // the column files, which need far less, hold the cells instead
    }
  }
  const auto read = [&] {
    // The default mode drops every carriage return, as it always has; the other modes
    // read old Mac line ends.
    TextReader text(
        sys, in, held != nullptr ? size : TextReader::kNoLimit,
        layout.kind == Layout::Kind::Words ? CarriageReturns::Dropped : CarriageReturns::AsFound);
    if (h.text) {
      text.keep_in(*h.text);
      // A text no larger than the budget is kept whole: no second reading needs a sum.
      if (size <= kKeptBudget) text.without_sum();
    }
    if (layout.kind == Layout::Kind::Fields) {
      counts = analyse_fields(text, layout.dialect, state.open_quote_line,
                              h.text ? &h.record_starts : nullptr);
    } else if (layout.kind == Layout::Kind::Aligned) {
      counts = analyse_aligned(text, h.edges);
      state.split_at_spaces = h.edges.split_at_spaces();
    } else {
      counts = analyse(text, layout.cut);
    }
    if (text.failed()) stop(Failure::SplitRead, {infile, platform::reason(text.error())});
    if (text.ended_short()) stop(Failure::TextChanged, {infile});
    first = text.reading();
  };
  // The text read again from its start without the kept rows, for the column files to
  // hold the cells.
  const auto read_without_kept = [&] {
    h.text.reset();
    h.edges = AlignedLayout();
    h.record_starts = RecordStarts();
    state.open_quote_line = 0;
    if (const int e = sys.rewind(in)) stop(Failure::SplitRead, {infile, platform::reason(e)});
    read();
  };
  try {
    read();
  } catch (const std::bad_alloc&) {
    if (!h.text) throw;  // the kept rows took the memory the analysis needed
    read_without_kept();
  }
  if (h.text && !h.text->finish()) h.text.reset();
  // The cells are made from the kept rows where the memory that takes can be had beside
  // them; otherwise the column files, which need less, hold them.
  if (h.text && !std::unique_ptr<char[]>(new (std::nothrow) char[kCellRoom])) read_without_kept();
  set_dimensions(counts, state, sys);
  // A text read as a stream has its copy in the work directory already.
  if (!scratch.has_work_directory()) scratch.make_work_directory();

  const std::int64_t buffers = column_buffer_size(counts);
  const bool fits = buffers >= 1 && buffers <= 65535;
  if (h.text) {
    // The notice is the counts' to give, wherever the cells are made.
    if (!fits) to_stderr(sys, notice(Notice::DiskAccess));
    h.layout = read_as;
    return;
  }
  scratch.expect_columns(state.end_col);
  if (mode == SplitMode::Choose) mode = fits ? SplitMode::InMemory : SplitMode::DiskAccess;
  if (mode == SplitMode::InMemory) {
    try {
      in_memory_split(infile, in, first, state, scratch, sys, read_as);
      return;
    } catch (const std::bad_alloc&) {
      // Memory ran short: the disk-access split starts over, its column files made
      // anew, since those of the in-memory split may hold part of the columns by now.
      scratch.remove_column_files();
    }
  }
  to_stderr(sys, notice(Notice::DiskAccess));
  guard_memory(Stage::DiskSplit,
               [&] { disk_split(infile, in, first, state, scratch, sys, read_as); });
}

}  // namespace keldy::columns
