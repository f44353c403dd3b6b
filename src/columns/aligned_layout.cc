#include "columns/aligned_layout.h"

#include <algorithm>
#include <bit>
#include <string_view>
#include <utility>

#include "common/byte_scan.h"

namespace keldy::columns {
namespace {

/// The bytes of the character at `p` (`left` > 0 bytes there): the length of a
/// well-formed UTF-8 sequence, or 1 for a byte that starts none.
std::size_t char_length(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  std::size_t need = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
  } else {
    return 1;
  }
  if (need >= left) return 1;
  for (std::size_t k = 1; k <= need; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 1;
  }
  return need + 1;
}

bool is_rule_byte(char c) { return c == '-' || c == '=' || c == '+' || c == '|' || c == ':'; }

/// Digits with the signs, stops, commas, colons and per cent signs that numbers, sizes,
/// times and dates are written with: no header word looks like this.
bool is_number(std::string_view word) {
  bool digit = false;
  for (char c : word) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' && c != ',' && c != ':' && c != '+' && c != '-' && c != '%') {
      return false;
    }
  }
  return digit;
}

/// A word of a line: characters [from, to), counted up to kMaxWidth only, and bytes
/// [byte_from, byte_to).
struct Word {
  std::uint32_t from = 0, to = 0;
  std::size_t byte_from = 0, byte_to = 0;
};

constexpr std::uint32_t kMaxWidth = AlignedLayout::kMaxWidth;

/// Hands `on_word` each word of `line`, left to right.
template <typename OnWord>
void scan_words(std::string_view line, OnWord&& on_word) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t n = line.size();
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // Positions stop at kMaxWidth: what lies beyond is told apart no more.
  std::uint32_t pos = 0;
  const auto advance = [&pos](std::size_t by) {
    pos = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxWidth, pos + by));
  };
  std::size_t i = 0;
  while (i < n) {
    // Eight at a time over runs of spaces and over words of ASCII characters: a line
    // aligned in columns is mostly both.
    while (i + 8 <= n) {
      const std::uint64_t others = ~bytes::bytes_equal(bytes::load8(line.data() + i), ' ') & kHigh;
      const std::size_t k = others ? static_cast<std::size_t>(std::countr_zero(others)) / 8 : 8;
      i += k;
      advance(k);
      if (k < 8) break;
    }
    if (i == n) break;
    unsigned char c = p[i];
    if (c == ' ') {
      ++i;
      advance(1);
      continue;
    }
    if (c == '\t') {
      pos = std::min(kMaxWidth, (pos / 8 + 1) * 8);
      ++i;
      continue;
    }
    Word w;
    w.from = pos;
    w.byte_from = i;
    for (;;) {
      if (i + 8 <= n) {
        const std::uint64_t v = bytes::load8(line.data() + i);
        const std::uint64_t stops =
            bytes::bytes_equal(v, ' ') | bytes::bytes_equal(v, '\t') | (v & kHigh);
        const std::size_t k = stops ? static_cast<std::size_t>(std::countr_zero(stops)) / 8 : 8;
        i += k;
        advance(k);
        if (k == 8) continue;
      } else {
        while (i < n && p[i] != ' ' && p[i] != '\t' && p[i] < 0x80) {
          ++i;
          advance(1);
        }
      }
      if (i == n) break;
      c = p[i];
      if (c == ' ' || c == '\t') break;
      i += char_length(p + i, n - i);
      advance(1);
      if (i == n) break;
    }
    w.to = pos;
    w.byte_to = i;
    on_word(w);
  }
}

/// True when `line` is a rule: only `-`, `=`, `+`, `|` and `:` besides spaces and tabs,
/// with a run of three `-` or `=`.
bool is_rule(std::string_view line) {
  int run = 0;
  bool long_run = false;
  char last = 0;
  for (const char c : line) {
    if (c == ' ' || c == '\t') {
      run = 0;
    } else if (!is_rule_byte(c)) {
      return false;
    } else {
      run = c != '-' && c != '=' ? 0 : c == last ? run + 1 : 1;
      long_run = long_run || run >= 3;
    }
    last = c;
  }
  return long_run;
}

}  // namespace

std::vector<AlignedLayout::Span> AlignedLayout::spans_of(const std::vector<std::int32_t>& fill) {
  std::vector<Span> spans;
  const auto width = static_cast<std::uint32_t>(fill.size());
  for (std::uint32_t x = 0; x < width;) {
    if (fill[x] <= 0) {
      ++x;
      continue;
    }
    Span s{x, x, 0};
    for (; x < width && fill[x] > 0; ++x) s.most = std::max(s.most, fill[x]);
    s.to = x;
    spans.push_back(s);
  }
  return spans;
}

void AlignedLayout::add_line(std::string_view line) {
  Summary summary;
  const std::size_t lead = line.find_first_not_of(" \t");
  if (lead == std::string_view::npos) {
    summary.kind = Kind::Blank;
  } else if (is_rule_byte(line[lead]) && is_rule(line)) {  // few lines start so
    summary.kind = Kind::Rule;
  } else {
    summary.kind = Kind::Table;
    const bool keep = lines_.size() < kSummaryLines;
    std::size_t count = 0;
    scratch_.clear();
    scan_words(line, [&](const Word& w) {
      if (keep && ++count <= kStoredWords) {
        const bool number = is_number(line.substr(w.byte_from, w.byte_to - w.byte_from));
        scratch_.push_back(StoredWord{w.from, w.to, number});
      }
      if (w.from >= kMaxWidth) return;
      if (w.to >= positions_.size()) {
        positions_.resize(std::min<std::size_t>(
            kMaxWidth + 1, std::max<std::size_t>(std::size_t{w.to} + 1, positions_.size() * 2)));
      }
      ++positions_[w.from].fill_change;
      ++positions_[w.from].starts;
      --positions_[w.to].fill_change;
      ++positions_[w.to].ends;
    });
    ++table_lines_;
    if (keep && count <= kStoredWords) {
      summary.stored = true;
      summary.first = static_cast<std::uint32_t>(words_.size());
      summary.count = static_cast<std::uint16_t>(count);
      for (const StoredWord& w : scratch_) {
        words_.push_back(w);
        summary.numbers = summary.numbers || w.number;
      }
    }
  }
  if (lines_.size() < kSummaryLines) lines_.push_back(summary);
}

void AlignedLayout::count_words(const Summary& line, int sign) {
  for (std::uint32_t k = line.first; k < line.first + line.count; ++k) {
    const StoredWord& w = words_[k];
    if (w.from >= kMaxWidth) break;
    const std::uint32_t to = std::min(w.to, kMaxWidth);
    positions_[w.from].fill_change += sign;
    positions_[w.from].starts += sign;
    positions_[to].fill_change -= sign;
    positions_[to].ends += sign;
  }
  table_lines_ += sign;
}

std::vector<std::int32_t> AlignedLayout::fill() const {
  std::vector<std::int32_t> fill(positions_.size());
  std::int32_t lines = 0;
  for (std::size_t x = 0; x < positions_.size(); ++x) fill[x] = lines += positions_[x].fill_change;
  return fill;
}

bool AlignedLayout::crosses_an_edge(const Summary& line,
                                    const std::vector<std::int32_t>& fill) const {
  // A column: positions that more than a third of the lines fill. An edge that a third
  // of the lines mark, by a word ending or starting there, is a strong one.
  const std::int64_t busy = table_lines_ / 3;
  const std::int64_t strong = std::max<std::int64_t>(2, (table_lines_ + 2) / 3);
  const auto width = static_cast<std::uint32_t>(fill.size());
  const auto strong_start = [&](std::uint32_t x) {
    return x < positions_.size() && positions_[x].starts >= strong;
  };
  const auto strong_end = [&](std::uint32_t x) {
    return x < positions_.size() && positions_[x].ends >= strong;
  };
  for (std::uint32_t k = line.first; k < line.first + line.count; ++k) {
    const StoredWord& w = words_[k];
    // Figures are table: right-aligned ones stretch left over the columns before their
    // own, and one too wide for its column pushes the next ones right.
    if (w.number) continue;
    const std::uint32_t to = std::min(w.to, kMaxWidth);
    bool first = true, left_aligned = false;
    std::uint32_t last_end = 0;
    for (std::uint32_t x = w.from; x < to; ++x) {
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

bool AlignedLayout::names_columns(const Summary& line,
                                  const std::vector<std::int32_t>& fill) const {
  if (line.numbers || table_lines_ <= 0) return false;
  const std::vector<Span> spans = spans_of(fill);
  std::size_t main = 0, named = 0;
  for (const Span& span : spans) {
    if (2 * static_cast<std::int64_t>(span.most) < table_lines_) continue;
    ++main;
    for (std::uint32_t k = line.first; k < line.first + line.count; ++k) {
      const StoredWord& w = words_[k];
      if (w.from < span.to && w.to > span.from) {
        ++named;
        break;
      }
    }
  }
  return named >= 2 && 2 * named > main;
}

bool AlignedLayout::joins_columns(const Summary& line, const std::vector<Span>& spans) const {
  const auto is_main = [&](const Span& span) {
    return 2 * static_cast<std::int64_t>(span.most) >= table_lines_;
  };
  // A line of fewer words than half the main columns, such as `total 31220` over
  // one-digit link counts, is a title too when a word of it reaches into a place between
  // main columns that no line fills: the edge there would close under it.
  std::size_t first_main = spans.size(), last_main = 0, mains = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (!is_main(spans[i])) continue;
    first_main = std::min(first_main, i);
    last_main = i;
    ++mains;
  }
  if (2 * static_cast<std::size_t>(line.count) >= mains) last_main = 0;
  for (std::uint32_t k = line.first; k < line.first + line.count; ++k) {
    const StoredWord& w = words_[k];
    std::size_t reached = 0;
    for (const Span& span : spans) reached += is_main(span) && w.from < span.to && w.to > span.from;
    if (reached >= 2) return true;
    for (std::size_t i = first_main; i < last_main; ++i) {
      if (w.from < spans[i + 1].from && w.to > spans[i].to) return true;
    }
  }
  return false;
}

void AlignedLayout::group_spans(const std::vector<std::int32_t>& fill, const Summary* header) {
  const std::vector<Span> spans = spans_of(fill);
  column_at_.assign(fill.size(), 0);
  aligned_end_.assign(fill.size() + 1, -1);
  columns_ = 0;
  if (spans.empty()) return;
  // Where each column begins, left to right: (position, column).
  std::vector<std::pair<std::uint32_t, std::uint16_t>> begins;
  std::uint16_t column = 0;
  if (header) {
    const StoredWord* const first = words_.data() + header->first;
    const StoredWord* const end = first + header->count;
    const StoredWord* h = first;
    const std::int64_t right_aligned = std::max<std::int64_t>(2, (table_lines_ + 2) / 3);
    // Words of the other lines that start in [from, to), or end at `at`.
    const auto starting = [&](std::uint32_t from, std::uint32_t to) {
      std::int64_t n = 0;
      for (std::uint32_t x = from; x < to; ++x) n += positions_[x].starts;
      for (const StoredWord* w = first; w != end; ++w) n -= w->from >= from && w->from < to;
      return n;
    };
    const auto ending = [&](std::uint32_t at) {
      std::int64_t n = at < positions_.size() ? positions_[at].ends : 0;
      for (const StoredWord* w = first; w != end; ++w) n -= w->to == at;
      return n;
    };
    for (const Span& span : spans) {
      while (h != end && h->to <= span.from) ++h;
      if (h == end || h->from >= span.to) {  // no header word over the span
        if (begins.empty()) begins.emplace_back(span.from, column);
        continue;
      }
      // Each header word of the span heads the part from the end of the word before it
      // (or the span's start) to the end of the next; a part that no other line's word
      // starts in, nor ends with its header word, belongs to the column before it.
      // Words that end with a later header word but start where an earlier one starts
      // are aligned with both, as the words of the other lines starting there may be:
      // those do not reach the later part.
      std::uint32_t from = span.from;
      std::int64_t aligned_left = 0;
      for (; h != end && h->from < span.to; ++h) {
        const StoredWord* next = h + 1;
        const std::uint32_t to = next != end && next->from < span.to ? h->to : span.to;
        const bool reached = starting(from, to) > 0 || ending(h->to) > aligned_left;
        aligned_left += starting(h->from, h->from + 1);
        if (begins.empty()) {
          begins.emplace_back(from, column);
        } else if (reached) {
          begins.emplace_back(from, ++column);
        }
        // Under a header word that a third of the lines end their words with, the
        // column's words are right-aligned: one ending there is the column's own.
        if (h->to <= fill.size() && ending(h->to) >= right_aligned) aligned_end_[h->to] = column;
        from = to;
      }
    }
  } else {
    std::size_t last_main = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
      if (2 * static_cast<std::int64_t>(spans[k].most) >= table_lines_) last_main = k;
    }
    for (std::size_t k = 0; k <= last_main; ++k) {
      begins.emplace_back(spans[k].from, static_cast<std::uint16_t>(k));
    }
    column = static_cast<std::uint16_t>(last_main);
  }
  // A position between spans takes the column of the span before it.
  std::size_t k = 0;
  for (std::uint32_t x = 0; x < column_at_.size(); ++x) {
    while (k + 1 < begins.size() && begins[k + 1].first <= x) ++k;
    column_at_[x] = static_cast<std::uint16_t>(begins[k].second | (fill[x] > 0 ? 0 : kGap));
  }
  columns_ = std::size_t{column} + 1;
}

void AlignedLayout::finish() {
  // A header that a rule underlines is the header, whatever stands above it: those
  // lines are prose and leave the counts before anything is weighed.
  Summary* header = nullptr;
  for (Summary& line : lines_) {
    if (line.kind != Kind::Rule) continue;
    Summary* above = &line;
    while (above != lines_.data() && (above - 1)->kind == Kind::Blank) --above;
    if (above == lines_.data()) continue;
    Summary& named = *(above - 1);
    if (named.kind == Kind::Table && named.stored && !named.numbers && named.count >= 2) {
      header = &named;
      break;
    }
  }
  for (Summary* line = lines_.data(); header && line != header; ++line) {
    if (line->kind != Kind::Table || !line->stored) continue;
    line->kind = Kind::Prose;
    count_words(*line, -1);
  }
  // Prose: lines that run across the strong edges of all the lines, the prose among
  // them included, leave the counts, so that the edges are the table's own.
  std::vector<std::int32_t> fill = this->fill();
  std::vector<Summary*> prose;
  for (Summary& line : lines_) {
    if (&line != header && line.kind == Kind::Table && line.stored && crosses_an_edge(line, fill)) {
      prose.push_back(&line);
    }
  }
  for (Summary* line : prose) {
    line->kind = Kind::Prose;
    count_words(*line, -1);
  }
  // Else the header, among the first three lines of the table, each weighed against
  // the lines below it.
  std::vector<Summary*> above;
  for (Summary& line : lines_) {
    if (header) break;
    if (line.kind != Kind::Table) continue;
    if (!line.stored || above.size() == 3) break;
    count_words(line, -1);
    if (names_columns(line, this->fill())) {
      count_words(line, +1);
      header = &line;
      break;
    }
    above.push_back(&line);
  }
  for (Summary* line : above) {
    if (header) {
      line->kind = Kind::Prose;
    } else {
      count_words(*line, +1);
    }
  }
  // Without a header, a first line whose word joins two columns of the lines below it is
  // a title (`total 752` over a listing of files).
  if (!above.empty() && !header) {
    Summary& title = *above.front();
    count_words(title, -1);
    if (joins_columns(title, spans_of(this->fill()))) {
      title.kind = Kind::Prose;
    } else {
      count_words(title, +1);
    }
  }
  group_spans(this->fill(), header);
  // Crossing strong edges over all the lines can be chance, in the ragged last column of
  // a few lines: a line below the header whose words each lie in one of the columns
  // found without it is table after all.
  for (Summary* line : prose) {
    if ((header == nullptr || line > header) && fits(*line)) line->kind = Kind::Table;
  }
}

bool AlignedLayout::fits(const Summary& line) const {
  for (std::uint32_t k = line.first; k < line.first + line.count; ++k) {
    const StoredWord& w = words_[k];
    const std::size_t column = column_of(w.from, w.to);
    for (std::uint32_t x = w.from; x < std::min<std::size_t>(w.to, column_at_.size()); ++x) {
      if (!(column_at_[x] & kGap) && column_at_[x] != column) return false;
    }
  }
  return true;
}

std::size_t AlignedLayout::column_of(std::uint32_t from, std::uint32_t to) const {
  if (from >= column_at_.size()) return columns_ == 0 ? 0 : columns_ - 1;
  // A word that starts between spans (only one of a line that plays no part in the
  // edges can) is in the column of the first span it reaches, else of the one before.
  const std::uint32_t end = std::min<std::uint32_t>(to, column_at_.size());
  std::uint32_t x = from;
  while (x < end && (column_at_[x] & kGap)) ++x;
  std::size_t column = x < end ? column_at_[x] : column_at_[from] & ~kGap & 0xFFFFu;
  // A word that ends where a later header word of its span ends stands under it.
  if (to < aligned_end_.size() && aligned_end_[to] > static_cast<std::int32_t>(column)) {
    column = static_cast<std::size_t>(aligned_end_[to]);
  }
  return column;
}

void AlignedLayout::cells(std::size_t index, std::string_view line,
                          std::vector<AlignedCell>& out) const {
  out.clear();
  const std::size_t lead = line.find_first_not_of(" \t");
  if (lead == std::string_view::npos) return;
  Kind kind = Kind::Table;
  if (index < lines_.size()) {
    kind = lines_[index].kind;
  } else if (is_rule_byte(line[lead]) && is_rule(line)) {
    kind = Kind::Rule;
  }
  if (kind != Kind::Table) {
    const std::size_t last = line.find_last_not_of(" \t");
    out.push_back({0, line.substr(lead, last + 1 - lead)});
    return;
  }
  scan_words(line, [&](const Word& w) {
    const std::size_t column = column_of(w.from, w.to);
    if (!out.empty() && out.back().column == column) {
      const char* from = out.back().text.data();
      out.back().text = std::string_view(from, line.data() + w.byte_to - from);
    } else {
      out.push_back({column, line.substr(w.byte_from, w.byte_to - w.byte_from)});
    }
  });
}

}  // namespace keldy::columns
