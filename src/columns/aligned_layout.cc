#include "columns/aligned_layout.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

namespace keldy::columns {
namespace {

constexpr std::uint32_t kEndless = kAlignedWidth + 1;  // the last column's region ends here
constexpr std::uint16_t kGap = 0x8000;                 // in lookup_: between two regions
constexpr std::uint32_t kPushed = 4;  // how far a value may stand out of place, in order

bool is_rule_byte(char c) { return c == '-' || c == '=' || c == '+' || c == '|' || c == ':'; }

/// Digits with the signs, stops, commas, colons and per cent signs that numbers, sizes,
/// times and dates are written with; a digit among them.
bool number_byte(char c) {
  return c == '.' || c == ',' || c == ':' || c == '+' || c == '-' || c == '%';
}

}  // namespace

inline void AlignedLayout::count(std::uint32_t from, std::uint32_t to, int sign) {
  if (from >= kAlignedWidth) return;
  to = std::min(to, kAlignedWidth);
  if (to >= positions_.size()) {
    positions_.resize(std::min<std::size_t>(
        kAlignedWidth + 1, std::max<std::size_t>(std::size_t{to} + 1, positions_.size() * 2)));
  }
  positions_[from].fill += sign;
  positions_[from].starts += sign;
  positions_[to].fill -= sign;
  positions_[to].ends += sign;
}

inline void AlignedLayout::Adder::start(std::uint32_t from, bool after_tab,
                                        std::uint64_t /*spaces*/) {
  AlignedLayout& l = layout;
  ++l.line_words_;
  if (l.line_words_ == kStoredWords + 1) {
    // A line of many words keeps none: it is a row, counted as it goes.
    for (const StoredWord& w : l.scratch_) l.count(w.from, w.to, +1);
    l.scratch_.clear();
  }
  l.word_from_ = from;
  if (after_tab && l.line_words_ > 1) ++l.line_tabs_;
  if (l.line_words_ <= kStoredWords)
    l.scratch_.push_back(StoredWord{from, from, 0, false, after_tab});
  l.digit_ = l.not_number_ = false;
}

inline void AlignedLayout::Adder::bytes(std::string_view piece) {
  AlignedLayout& l = layout;
  if (l.line_words_ <= kStoredWords && !l.not_number_) {
    for (const char c : piece) {
      if (c >= '0' && c <= '9') {
        l.digit_ = true;
      } else if (!number_byte(c)) {
        l.not_number_ = true;
        break;
      }
    }
  }
  if (l.rule_) {
    for (const char c : piece) {
      if (!is_rule_byte(c)) {
        l.rule_ = false;
        break;
      }
      l.run_ = c != '-' && c != '=' ? 0 : c == l.last_ ? l.run_ + 1 : 1;
      l.long_run_ = l.long_run_ || l.run_ >= 3;
      l.last_ = c;
    }
  }
}

inline void AlignedLayout::Adder::end(std::uint32_t to) {
  AlignedLayout& l = layout;
  l.run_ = 0;
  l.last_ = 0;
  if (l.line_words_ > kStoredWords) {
    l.count(l.word_from_, to, +1);
    return;
  }
  StoredWord& w = l.scratch_.back();
  w.to = to;
  w.number = l.digit_ && !l.not_number_;
}

void AlignedLayout::add_piece(std::string_view piece) {
  if (lines_seen_ >= static_cast<std::int64_t>(kSummaryLines)) return;
  Adder adder{*this};
  scan_.feed(piece, adder);
}

void AlignedLayout::end_line() {
  if (lines_seen_ >= static_cast<std::int64_t>(kSummaryLines)) {
    ++lines_seen_;
    return;
  }
  Adder adder{*this};
  scan_.end(adder);
  Summary summary;
  summary.words = static_cast<std::uint32_t>(std::min<std::size_t>(line_words_, kMaxCells));
  summary.tabs = line_tabs_;
  if (line_words_ == 0) {
    summary.kind = AlignedKind::Blank;
  } else if (rule_ && long_run_) {
    summary.kind = AlignedKind::Rule;
  } else {
    summary.kind = AlignedKind::Table;
    ++table_lines_;
    if (line_words_ <= kStoredWords) {
      summary.stored = true;
      summary.first = static_cast<std::uint32_t>(words_.size());
      summary.count = static_cast<std::uint16_t>(line_words_);
      for (const StoredWord& w : scratch_) {
        count(w.from, w.to, +1);
        words_.push_back(w);
        summary.numbers = summary.numbers || w.number;
      }
    }
  }
  lines_.push_back(summary);
  scratch_.clear();
  line_words_ = 0;
  line_tabs_ = 0;
  rule_ = true;
  long_run_ = false;
  run_ = 0;
  last_ = 0;
  ++lines_seen_;
}

void AlignedLayout::count_words(const Summary& line, int sign) {
  for (std::uint32_t k = line.first; k < line.first + line.count; ++k)
    count(words_[k].from, words_[k].to, sign);
  table_lines_ += sign;
}

std::vector<std::int32_t> AlignedLayout::fill() const {
  std::vector<std::int32_t> f(positions_.size());
  std::int32_t lines = 0;
  for (std::size_t x = 0; x < positions_.size(); ++x) f[x] = lines += positions_[x].fill;
  return f;
}

namespace {

/// Of `n` table lines, how many must fill a position for it to be part of a column: more
/// than a quarter, or one of a few lines.
std::int32_t threshold(std::int64_t n) {
  return n <= 3 ? 1 : static_cast<std::int32_t>(std::min<std::int64_t>(n / 4 + 1, 1 << 30));
}

struct Core {
  std::uint32_t lo = 0, hi = 0;
  std::int32_t most = 0;  // the most lines that fill one of its positions
};

/// The runs of positions that `limit` lines or more fill.
/// The runs of positions that `limit` lines or more fill, cut where most of their lines
/// end a word and most start one a place further (values too wide for their column
/// fill the space between two columns on a few lines).
template <typename Starts, typename Ends>
std::vector<Core> cores_of(const std::vector<std::int32_t>& fill, std::int32_t limit,
                           Starts&& starts, Ends&& ends) {
  std::vector<Core> cores;
  const auto width = static_cast<std::uint32_t>(fill.size());
  for (std::uint32_t x = 0; x < width;) {
    if (fill[x] < limit) {
      ++x;
      continue;
    }
    Core c{x, x, 0};
    for (; x < width && fill[x] >= limit; ++x) c.most = std::max(c.most, fill[x]);
    c.hi = x;
    std::uint32_t from = c.lo;
    for (std::uint32_t at = c.lo + 1; at + 1 < c.hi; ++at) {
      if (2 * ends(at) > c.most && 2 * starts(at + 1) > c.most) {
        cores.push_back({from, at, c.most});
        from = at + 1;
      }
    }
    cores.push_back({from, c.hi, c.most});
  }
  return cores;
}

}  // namespace

AlignedLayout::Summary* AlignedLayout::find_header() {
  // A line that a rule underlines (blank lines between them aside).
  for (Summary& line : lines_) {
    if (line.kind != AlignedKind::Rule) continue;
    Summary* above = &line;
    while (above != lines_.data() && (above - 1)->kind == AlignedKind::Blank) --above;
    if (above == lines_.data()) continue;
    Summary& named = *(above - 1);
    if (named.kind == AlignedKind::Table && named.stored && !named.numbers && named.count >= 2)
      return &named;
  }
  // Else, among the first lines, the last of two words or more and no figure before the
  // first line with a figure that follows one, with at most one line with a figure (a
  // title) above it; group names and other lines without figures may stand above it.
  constexpr std::size_t kHeaderLines = 5;
  std::vector<Summary*> top;
  std::vector<bool> after_blank;  // of each line in `top`: a blank line came before it
  bool figures = false, blank = false;
  for (Summary& line : lines_) {
    if (line.kind == AlignedKind::Blank) blank = !top.empty();
    if (line.kind != AlignedKind::Table) continue;
    figures = figures || !line.stored || line.numbers;
    if (top.size() <= kHeaderLines) {
      top.push_back(&line);
      after_blank.push_back(blank);
    }
    blank = false;
  }
  const auto has_figures = [](const Summary* line) { return !line->stored || line->numbers; };
  std::size_t titles = 0;
  Summary* named = nullptr;
  bool too_many = false;
  for (std::size_t i = 0; i < top.size(); ++i) {
    Summary* line = top[i];
    // A blank line ends lines of figures above the table (a summary over it).
    if (after_blank[i] && too_many) {
      titles = 0;
      named = nullptr;
      too_many = false;
    }
    if (too_many) continue;
    if (!has_figures(line)) {
      if (line->count >= 2) named = line;
      continue;
    }
    if (named != nullptr) return named;
    too_many = ++titles > 1;
  }
  // A table without figures: its first line, if it has lines below it.
  return !figures && top.size() >= 2 && top.front()->count >= 2 ? top.front() : nullptr;
}

void AlignedLayout::columns_from_cores(const std::vector<std::int32_t>& fill) {
  regions_.clear();
  const std::vector<Core> cores = cores_of(
      fill, threshold(table_lines_), [this](std::uint32_t x) { return starts(x); },
      [this](std::uint32_t x) { return ends(x); });
  std::size_t last_main = 0;
  for (std::size_t k = 0; k < cores.size(); ++k) {
    if (2 * static_cast<std::int64_t>(cores[k].most) >= table_lines_) last_main = k;
  }
  // A run is a column when most of the lines that fill it start or end their words
  // where it starts or ends; else it joins the column before it. The columns right of
  // the last one that half of the lines fill join it: the last column takes the rest
  // of its line.
  for (std::size_t k = 0; k < cores.size() && k <= last_main; ++k) {
    const Core& c = cores[k];
    const bool edge = 2 * starts(c.lo) > c.most || 2 * ends(c.hi) > c.most;
    if (regions_.empty() || edge) {
      regions_.push_back({c.lo, c.hi});
    } else {
      regions_.back().hi = c.hi;
    }
  }
  if (regions_.empty()) regions_.push_back({0, 0});
  regions_.back().hi = kEndless;
}

void AlignedLayout::columns_from_header(const Summary& header,
                                        const std::vector<std::int32_t>& fill) {
  regions_.clear();
  const StoredWord* const h = words_.data() + header.first;
  const std::size_t m = header.count;
  const std::int32_t limit = threshold(table_lines_);
  const std::vector<Core> cores = cores_of(
      fill, limit, [this](std::uint32_t x) { return starts(x); },
      [this](std::uint32_t x) { return ends(x); });
  const auto has_values = [&](const StoredWord& w) {
    for (std::uint32_t x = w.from; x < std::min<std::size_t>(w.to, fill.size()); ++x)
      if (fill[x] >= limit) return true;
    return false;
  };
  const auto one_space = [&](std::size_t j) { return j + 1 < m && h[j + 1].from == h[j].to + 1; };
  // Header words one space apart are one cell where the values run under both; a word
  // with no value under it joins the next where values start or end with that one (but
  // after another such word), or else the one before where values start with it; words
  // of which none has a value are apart.
  const auto aligned = [&](const StoredWord& w) { return starts(w.from) > 0 || ends(w.to) > 0; };
  // Rows with as many values as the header has words leave no header word without one.
  std::size_t most_words = 0;
  for (const Summary& line : lines_) {
    if (line.kind == AlignedKind::Table && &line != &header)
      most_words = std::max<std::size_t>(most_words, line.words);
  }
  const auto joined = [&](std::size_t a) {
    const std::size_t b = a + 1;
    const bool empty_a = !has_values(h[a]), empty_b = !has_values(h[b]);
    if ((empty_a || empty_b) && most_words >= m) return false;
    if (empty_a && empty_b) return false;
    // An empty word after another empty one is one of a run of empty columns.
    if (empty_a) return aligned(h[b]) && !(a > 0 && one_space(a - 1) && !has_values(h[a - 1]));
    if (empty_b)
      return starts(h[a].from) > 0 && !(one_space(b) && has_values(h[b + 1]) && aligned(h[b + 1]));
    for (const Core& c : cores) {
      // Across the space between them, values that start with the first or end with
      // the second.
      if (c.lo < h[a].to && c.hi > h[b].from &&
          ((c.lo == h[a].from && starts(c.lo) > 0) || (c.hi == h[b].to && ends(c.hi) > 0)))
        return true;
    }
    return false;
  };
  struct Group {
    std::uint32_t lo, hi;  // its words' extent, then its column's region
    bool right;            // its values end where it ends
    bool header;           // named by header words
    std::uint32_t key;     // where it stands among the columns
  };
  std::vector<Group> groups;
  header_columns_.assign(m, 0);
  std::vector<std::size_t> group_of(m);
  for (std::size_t j = 0; j < m; ++j) {
    if (j > 0 && one_space(j - 1) && joined(j - 1)) {
      groups.back().hi = h[j].to;
    } else {
      groups.push_back({h[j].from, h[j].to, false, true, h[j].from});
    }
    group_of[j] = groups.size() - 1;
  }
  // Left or right aligned, by where more of the lines' words under the header start
  // together or end together; a header over figures where neither says is right-aligned.
  for (Group& g : groups) {
    std::int32_t s = 0, e = 0;  // the most words that start, or end, at one place under it
    for (std::uint32_t x = g.lo; x < g.hi; ++x) {
      s = std::max(s, starts(x));
      e = std::max(e, ends(x + 1));
    }
    if (s != e) {
      g.right = e > s;
      continue;
    }
    std::int64_t numbers = 0, others = 0;
    for (const Summary& line : lines_) {
      if (line.kind != AlignedKind::Table || !line.stored || &line == &header) continue;
      for (std::uint32_t k = line.first; k < line.first + line.count; ++k) {
        const StoredWord& w = words_[k];
        if (w.from < g.hi && w.to > g.lo) (w.number ? numbers : others) += 1;
      }
    }
    g.right = numbers > others;
  }
  const std::vector<Group> named = groups;
  // Each run of filled positions belongs to the header over it, or is shared among the
  // headers over it, or else goes with a neighbour that its alignment reaches.
  const auto grow = [](Group& g, std::uint32_t lo, std::uint32_t hi) {
    g.lo = std::min(g.lo, lo);
    g.hi = std::max(g.hi, hi);
  };
  // Under one header, runs two spaces or more apart whose edges most of their lines
  // share are columns of their own past the first (a header word over two columns, such
  // as `multicast|bytes`), where there are lines enough to tell.
  // Each run under headers goes with the one it lies under most.
  std::vector<std::size_t> under(cores.size(), named.size());
  for (std::size_t k = 0; k < cores.size(); ++k) {
    std::uint32_t most = 0;
    for (std::size_t g = 0; g < named.size(); ++g) {
      const Core& c = cores[k];
      if (!(named[g].lo < c.hi && named[g].hi > c.lo)) continue;
      const std::uint32_t over = std::min(c.hi, named[g].hi) - std::max(c.lo, named[g].lo);
      if (over > most) {
        most = over;
        under[k] = g;
      }
    }
  }
  std::vector<bool> own(cores.size(), false);
  const auto edged = [&](const Core& c) {
    return 2 * starts(c.lo) > c.most || 2 * ends(c.hi) > c.most;
  };
  if (table_lines_ > 3) {
    for (std::size_t k = 1; k < cores.size(); ++k) {
      const Core &c = cores[k], &before = cores[k - 1];
      if (under[k] < named.size() && under[k] == under[k - 1] && c.lo >= before.hi + 2 &&
          edged(c) && edged(before))
        own[k] = true;
    }
  }
  Group lead{0, 0, false, false, 0};
  bool has_lead = false;
  for (std::size_t k = 0; k < cores.size(); ++k) {
    const Core& c = cores[k];
    if (own[k]) {
      groups.push_back({c.lo, c.hi, false, false, c.lo});
      continue;
    }
    if (const std::size_t best = under[k]; best < named.size()) {
      const std::uint32_t hi = best + 1 < named.size() ? std::min(c.hi, named[best + 1].lo) : c.hi;
      grow(groups[best], c.lo, std::max(c.lo, hi));
      continue;
    }
    std::size_t next = 0;  // the first header right of the core
    while (next < named.size() && named[next].lo < c.hi) ++next;
    if (next == 0) {  // row names, left of every header
      if (has_lead) {
        grow(lead, c.lo, c.hi);
      } else {
        lead = {c.lo, c.hi, false, false, c.lo};
        has_lead = true;
      }
      continue;
    }
    // A header with no value under it takes the values beside it, moved out of place.
    const auto empty = [&](std::size_t g) {
      for (const Core& d : cores)
        if (d.lo < named[g].hi && d.hi > named[g].lo) return false;
      return true;
    };
    const Group& left = named[next - 1];
    const bool empty_left = empty(next - 1), empty_right = next < named.size() && empty(next);
    bool to_left = !left.right || empty_left;
    bool to_right = next < named.size() && (named[next].right || empty_right);
    if (to_left && to_right && empty_left != empty_right) {
      to_left = empty_left;
      to_right = empty_right;
    }
    if (to_left && (!to_right || c.lo - left.hi <= named[next].lo - c.hi)) {
      grow(groups[next - 1], c.lo, c.hi);
    } else if (to_right) {
      grow(groups[next], c.lo, c.hi);
    } else {
      groups.push_back({c.lo, c.hi, false, false, c.lo});
    }
  }
  std::vector<std::size_t> order(groups.size());
  for (std::size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return groups[a].key < groups[b].key; });
  std::vector<std::size_t> column_of(groups.size());
  if (has_lead) regions_.push_back({lead.lo, lead.hi});
  for (const std::size_t g : order) {
    column_of[g] = regions_.size();
    regions_.push_back({groups[g].lo, groups[g].hi});
  }
  for (std::size_t j = 0; j < m; ++j)
    header_columns_[j] = static_cast<std::uint16_t>(column_of[group_of[j]]);
  // A few rows of exactly as many values as there are headers: each value under its
  // header, in order, however far the values before it pushed it.
  named_columns_.clear();
  for (std::size_t g = 0; g < named.size(); ++g)
    named_columns_.push_back(static_cast<std::uint16_t>(column_of[g]));
  by_order_ = table_lines_ <= 3;
  for (const Summary& line : lines_) {
    if (line.kind != AlignedKind::Table || &line == &header) continue;
    by_order_ = by_order_ && line.stored && line.count == named.size();
    for (std::size_t i = 0; by_order_ && i < line.count; ++i)
      by_order_ = outside(words_[line.first + i], named_columns_[i]) <= kPushed;
  }
  // Places that grew into each other are cut where the later one starts.
  for (std::size_t k = 1; k < regions_.size(); ++k)
    regions_[k].lo = std::max(regions_[k].lo, regions_[k - 1].lo);
  for (std::size_t k = 0; k + 1 < regions_.size(); ++k)
    regions_[k].hi = std::max(regions_[k].lo, std::min(regions_[k].hi, regions_[k + 1].lo));
  regions_.back().hi = kEndless;
}

bool AlignedLayout::crosses(const Summary& line, const std::vector<std::int32_t>& fill) const {
  // A column here: positions that more than a third of the lines fill. An edge that a
  // third of the lines mark, by a word ending or starting there, is a strong one.
  const std::int64_t busy = table_lines_ / 3;
  const std::int64_t strong = std::max<std::int64_t>(2, (table_lines_ + 2) / 3);
  const auto width = static_cast<std::uint32_t>(fill.size());
  const auto strong_start = [&](std::uint32_t x) { return starts(x) >= strong; };
  const auto strong_end = [&](std::uint32_t x) { return ends(x) >= strong; };
  for (std::uint32_t k = line.first; k < line.first + line.count; ++k) {
    const StoredWord& w = words_[k];
    // Figures are rows': right-aligned ones stretch left over the columns before their
    // own, and one too wide for its column pushes the next ones right.
    if (w.number) continue;
    const std::uint32_t to = std::min(w.to, kAlignedWidth);
    bool first = true, left_aligned = false;
    std::uint32_t last_end = 0;
    for (std::uint32_t x = w.from; x < std::min(to, width); ++x) {
      if (fill[x] <= busy) continue;
      std::uint32_t a = x, b = x;
      while (a > 0 && fill[a - 1] > busy) --a;
      while (b < width && fill[b] > busy) ++b;
      if (first) {
        // Left of a left-aligned column, unless right-aligned with it.
        if (w.from < a && strong_start(a) && !(to == b && strong_end(b))) return true;
        left_aligned = w.from == a && strong_start(a);
      } else if (strong_start(a) || (strong_end(last_end) && !left_aligned)) {
        // Into the next column where its words start, or over where the words of the
        // one before end; a word aligned with the start of its first column, such as a
        // header wider than its values, may overhang those.
        return true;
      }
      first = false;
      last_end = b;
      x = b;
    }
  }
  return false;
}

bool AlignedLayout::fits(const Summary& line) const {
  for (std::uint32_t k = line.first; k < line.first + line.count; ++k) {
    const StoredWord& w = words_[k];
    std::size_t over = 0;
    for (const Region& r : regions_) over += w.from < r.hi && w.to > r.lo;
    if (over >= 2) return false;
  }
  return true;
}

bool AlignedLayout::is_title(const Summary& line, const std::vector<std::int32_t>& fill) const {
  std::size_t last = regions_.size();
  for (std::uint32_t k = line.first; k < line.first + line.count; ++k) {
    const StoredWord& w = words_[k];
    std::size_t in = regions_.size();
    for (std::size_t r = 0; r < regions_.size(); ++r) {
      if (w.from < regions_[r].hi && w.to > regions_[r].lo) {
        in = r;
        break;
      }
    }
    // Two words in one column but the last, or a word over a place between two columns
    // that no line fills.
    if (in + 1 < regions_.size() && in == last) return true;
    last = in;
    for (std::uint32_t x = w.from; x < std::min<std::size_t>(w.to, fill.size()); ++x) {
      if (fill[x] == 0 && x > regions_.front().lo && x < regions_.back().lo) return true;
    }
  }
  return false;
}

bool AlignedLayout::starts_alike(const Summary& upper, const Summary& lower) const {
  if (upper.count < 2) return false;
  for (std::uint32_t i = upper.first; i < upper.first + upper.count; ++i) {
    bool found = false;
    for (std::uint32_t j = lower.first; j < lower.first + lower.count && !found; ++j)
      found = words_[j].from == words_[i].from;
    if (!found) return false;
  }
  return true;
}

bool AlignedLayout::two_words() const {
  for (const Summary& line : lines_)
    if (line.kind == AlignedKind::Table && line.words >= 2) return true;
  return false;
}

bool AlignedLayout::shares_an_edge() const {
  int edges = 0;
  for (const Position& p : positions_) {
    edges += 2 * static_cast<std::int64_t>(p.starts) > table_lines_;
    edges += 2 * static_cast<std::int64_t>(p.ends) > table_lines_;
    if (edges >= 2) return true;
  }
  return false;
}

void AlignedLayout::set_lookup() {
  for (Region& r : regions_) {
    std::int32_t s = 0, e = 0;
    for (std::uint32_t x = r.lo; x < std::min<std::size_t>(r.hi, positions_.size()); ++x) {
      s = std::max(s, starts(x));
      e = std::max(e, ends(x + 1));
    }
    r.right = e > s;
  }
  std::vector<std::int64_t> figures(regions_.size()), others(regions_.size());
  std::size_t k = 0;
  const std::size_t width = std::max<std::size_t>(positions_.size(), regions_.back().lo + 1);
  lookup_.assign(width, 0);
  for (std::uint32_t x = 0; x < width; ++x) {
    while (k + 1 < regions_.size() && regions_[k].hi <= x) ++k;
    lookup_[x] = static_cast<std::uint16_t>(k | (x < regions_[k].lo ? kGap : 0));
  }
  for (std::size_t l = 0; l < lines_.size(); ++l) {
    const Summary& line = lines_[l];
    if (line.kind != AlignedKind::Table || !line.stored || l == header_) continue;
    for (std::uint32_t i = line.first; i < line.first + line.count; ++i) {
      const std::size_t c = natural_column(words_[i].from);
      (words_[i].number ? figures : others)[c] += 1;
    }
  }
  for (std::size_t c = 0; c < regions_.size(); ++c) regions_[c].figures = figures[c] > others[c];
}

std::uint32_t AlignedLayout::outside(const StoredWord& w, std::size_t k) const {
  const Region& r = regions_[k];
  // A value wider than its column shares one of its edges.
  if (w.from == r.lo || w.to == r.hi) return 0;
  return (r.lo > w.from ? r.lo - w.from : 0) + (w.to > r.hi ? w.to - r.hi : 0);
}

void AlignedLayout::assign(const Summary& line) {
  StoredWord* const w = words_.data() + line.first;
  const std::size_t m = line.count;
  const std::size_t n = regions_.size();
  if (by_order_) {
    for (std::size_t i = 0; i < m; ++i) w[i].column = named_columns_[i];
    return;
  }
  // Most lines: each word within a column of its own, left to right.
  bool plain = true;
  for (std::size_t i = 0; i < m && plain; ++i) {
    const std::size_t k = natural_column(w[i].from);
    plain = outside(w[i], k) == 0 && (i == 0 || k > w[i - 1].column);
    w[i].column = static_cast<std::uint16_t>(k);
  }
  if (plain) return;
  // Else the placing of the words, left to right and in rising columns, that puts them
  // least outside their columns' places: a word may join the one before it in a column
  // (not across a tab; a figure at a cost), and past the last column a word after a tab
  // starts a column of its own.
  constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max() / 4;
  constexpr std::uint32_t kPastLast = 1, kPastLastAtSpace = 64;
  const std::size_t width = n + m;
  // Out of place, and a figure in a column of words at a cost.
  constexpr std::uint32_t kAmongWords = 8;
  const auto cost = [&](std::size_t i, std::size_t k) -> std::uint32_t {
    return k < n ? outside(w[i], k) + (w[i].number && !regions_[k].figures ? kAmongWords : 0)
                 : (w[i].after_tab ? kPastLast : kPastLastAtSpace) *
                       static_cast<std::uint32_t>(k - n + 1);
  };
  // A figure joins another word only in the last column, or, under a header over a few
  // rows, where the column's place holds both: no number ends up in a label with another
  // value.
  const bool few = header_ < lines_.size() && table_lines_ <= 3;
  const auto join = [&](std::size_t i, std::size_t k) -> std::uint32_t {
    if (w[i].after_tab) return kNever;
    if (!(w[i].number || w[i - 1].number)) return 1;
    if (k + 1 >= n) return w[i].number && w[i - 1].number ? kNever : 16;
    return few && outside(w[i], k) == 0 && outside(w[i - 1], k) == 0 ? 16 : kNever;
  };
  std::vector<std::uint32_t> prev(width), cur(width);
  std::vector<std::uint16_t> came(m * width);  // the column of word i - 1 at the best
  for (std::size_t k = 0; k < width; ++k) prev[k] = cost(0, k);
  for (std::size_t i = 1; i < m; ++i) {
    std::uint32_t best = kNever;
    std::size_t best_at = 0;
    for (std::size_t k = 0; k < width; ++k) {
      std::uint32_t total = best;
      std::size_t from = best_at;
      const std::uint32_t joining = prev[k] + join(i, k);
      if (joining < total) {
        total = joining;
        from = k;
      }
      cur[k] = std::min(kNever, total + cost(i, k));
      came[i * width + k] = static_cast<std::uint16_t>(from);
      if (prev[k] < best) {
        best = prev[k];
        best_at = k;
      }
    }
    std::swap(prev, cur);
  }
  std::size_t k = 0;
  for (std::size_t j = 1; j < width; ++j)
    if (prev[j] < prev[k]) k = j;
  for (std::size_t i = m; i-- > 0;) {
    w[i].column = static_cast<std::uint16_t>(k);
    if (i > 0) k = came[i * width + k];
  }
  // A word of text that starts left of its column, after text in the column before
  // (a description where names stand): the rest of the line is one cell, with that text.
  for (std::size_t i = 1; i < m; ++i) {
    const StoredWord &a = w[i - 1], &b = w[i];
    if (b.number || a.number || b.after_tab || b.column >= n || b.column == a.column) continue;
    if (b.from >= regions_[b.column].lo || regions_[b.column].right) continue;
    for (std::size_t j = i; j < m && !w[j].after_tab; ++j) w[j].column = a.column;
    break;
  }
  // A figure that starts the last column's cell is a cell of its own (a size before a
  // name of which no edge is shared): the words after it move a column on.
  for (std::size_t i = 0; i + 1 < m; ++i) {
    if (w[i].column + 1u < n) continue;
    if (w[i].column + 1u == n && w[i].number && w[i + 1].column == w[i].column &&
        (i == 0 || w[i - 1].column != w[i].column)) {
      for (std::size_t j = i + 1; j < m; ++j) ++w[j].column;
    }
    break;
  }
}

void AlignedLayout::finish() {
  Summary* header = find_header();
  if (header != nullptr) {
    header_ = static_cast<std::size_t>(header - lines_.data());
    for (Summary* line = lines_.data(); line != header; ++line) {
      if (line->kind != AlignedKind::Table || !line->stored || starts_alike(*line, *header))
        continue;
      line->kind = AlignedKind::Prose;
      count_words(*line, -1);
    }
    count_words(*header, -1);
    columns_from_header(*header, fill());
  } else if (table_lines_ > 2 && two_words() && !shares_an_edge()) {
    split_at_spaces_ = true;  // no columns to weigh prose or a title against
    columns_from_cores(fill());
  } else {
    // Prose: lines whose words run across the columns of the others. They leave the
    // counts; one that fits the columns found without them is a row after all.
    // Twice: the edges grow clearer without the prose found first.
    std::vector<Summary*> prose;
    for (int round = 0; round < 2; ++round) {
      const std::vector<std::int32_t> all = fill();
      std::vector<Summary*> found;
      for (Summary& line : lines_) {
        if (line.kind == AlignedKind::Table && line.stored && crosses(line, all))
          found.push_back(&line);
      }
      if (found.empty() || static_cast<std::int64_t>(found.size()) >= table_lines_) break;
      for (Summary* line : found) {
        line->kind = AlignedKind::Prose;
        count_words(*line, -1);
        prose.push_back(line);
      }
    }
    columns_from_cores(fill());
    // So is one with a figure and as many words as there are columns, or one more (a
    // link count wider than the others): its numbers stay numbers.
    for (Summary* line : prose) {
      const bool row_of_figures =
          line->numbers && line->words >= regions_.size() && line->words <= regions_.size() + 1;
      if (row_of_figures || fits(*line)) line->kind = AlignedKind::Table;
    }
    // A title: a first line whose words do not fit the columns of the lines below it.
    Summary* first = nullptr;
    for (Summary& line : lines_) {
      if (line.kind == AlignedKind::Table || line.kind == AlignedKind::Prose) {
        first = &line;
        break;
      }
    }
    if (first != nullptr && first->kind == AlignedKind::Table && first->stored &&
        table_lines_ >= 2) {
      count_words(*first, -1);
      const std::vector<std::int32_t> without = fill();
      columns_from_cores(without);
      if (is_title(*first, without)) {
        first->kind = AlignedKind::Prose;
      } else {
        count_words(*first, +1);
        columns_from_cores(fill());
      }
    }
  }
  // A header over a few rows places their values, edges or not.
  if (header != nullptr) split_at_spaces_ = two_words() && !shares_an_edge() && table_lines_ > 3;
  // Fields between tabs, on every line of two or more: each its own column, in order.
  std::size_t tabbed = 0;
  by_tabs_ = true;
  for (const Summary& line : lines_) {
    if (line.kind != AlignedKind::Table || line.words < 2) continue;
    by_tabs_ = by_tabs_ && line.stored && line.tabs + 1 == line.count;
    ++tabbed;
  }
  by_tabs_ = by_tabs_ && tabbed >= 2 && !split_at_spaces_;
  set_lookup();
  columns_ = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    Summary& line = lines_[i];
    std::size_t used = 0;
    if (line.kind == AlignedKind::Prose || line.kind == AlignedKind::Rule) {
      used = line.tabs > 0 ? std::size_t{line.tabs} + 1 : 0;
    } else if (line.kind != AlignedKind::Table) {
      continue;
    } else if (split_at_spaces_ || by_tabs_) {
      used = line.words;
    } else if (!line.stored) {
      used = regions_.size();
    } else if (i == header_) {
      for (std::size_t k = 0; k < line.count; ++k)
        words_[line.first + k].column = header_columns_[k];
      used = std::size_t{header_columns_.back()} + 1;
    } else {
      assign(line);
      used = line.count == 0 ? 0 : std::size_t{words_[line.first + line.count - 1].column} + 1;
    }
    columns_ = std::max(columns_, used);
  }
}

void AlignedLayout::cells(std::int64_t index, std::string_view line,
                          std::vector<AlignedCell>& out) const {
  out.clear();
  struct Sink {
    const AlignedLayout& layout;
    std::int64_t index;
    std::vector<AlignedCell>& out;
    std::size_t k = 0;
    std::int64_t before = -1;
    Sink(const AlignedLayout& l, std::int64_t i, std::vector<AlignedCell>& o)
        : layout(l), index(i), out(o) {}
    void start(std::uint32_t from, bool after_tab, std::uint64_t spaces) {
      const std::int64_t c = layout.word_column(index, k++, from, before, after_tab);
      if (c == before) {
        out.back().text.append(spaces + (after_tab ? 1 : 0), ' ');
      } else {
        out.push_back({static_cast<std::size_t>(c), {}});
      }
      before = c;
    }
    void bytes(std::string_view piece) { out.back().text.append(piece); }
    void end(std::uint32_t /*to*/) {}
  } sink(*this, index, out);
  LineWords words;
  words.feed(line, sink);
  words.end(sink);
}

}  // namespace keldy::columns
