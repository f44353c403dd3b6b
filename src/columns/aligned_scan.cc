#include "columns/aligned_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/byte_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keldy::columns {

Counts analyse_aligned(TextReader& in, AlignedLayout& edges) {
  Counts c;
  std::uint64_t line = 0, longest = 0;
  for_each_line(
      in,
      [&](std::string_view piece) {
        edges.add_piece(piece);
        line += piece.size();
      },
      [&](bool ended) {
        edges.end_line();
        longest = std::max(longest, line);
        line = 0;
        c.line_feeds += ended ? 1 : 0;
        return true;
      });
  edges.finish();
  c.most_boundaries = c.last_word_col =
      edges.columns() == 0 ? 0 : static_cast<std::int64_t>(edges.columns()) - 1;
  c.cell = static_cast<std::int64_t>(std::min<std::uint64_t>(longest, kHeldBytes)) + 1;
  return c;
}

namespace {

#if defined(__SSE2__)
// Sixteen bytes at a time: the blanks between two cells and most words fit in one load.
// The scans stop at the line feed that ends the line, and the kept text's read-ahead
// holds the loads past it.
unsigned marked(__m128i v, char byte) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(byte))));
}

// The first byte from `p` that is no space or tab; `tabs` is set where a tab comes
// before it.
const char* past_blanks(const char* p, bool& tabs) {
  for (;; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned tab = marked(v, '\t');
    const unsigned others = ~(marked(v, ' ') | tab) & 0xFFFFu;
    if (others != 0) {
      tabs = tabs || (tab & ((others & (0u - others)) - 1)) != 0;
      return p + std::countr_zero(others);
    }
    tabs = tabs || tab != 0;
  }
}

// The first space, tab or line feed from `p`, or byte above 0x7F.
const char* ascii_end(const char* p) {
  for (;; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned ends = marked(v, ' ') | marked(v, '\t') | marked(v, '\n') |
                          static_cast<unsigned>(_mm_movemask_epi8(v));
    if (ends != 0) return p + std::countr_zero(ends);
  }
}
#else
// The first byte from `p` that is no space or tab; `tabs` is set where a tab comes
// before it.
const char* past_blanks(const char* p, bool& tabs) {
  for (;; p += 8) {
    const std::uint64_t v = bytes::load8(p);
    const std::uint64_t tab = bytes::bytes_equal(v, '\t');
    const std::uint64_t others = ~(bytes::bytes_equal(v, ' ') | tab) & 0x8080808080808080ull;
    if (others != 0) {
      tabs = tabs || (tab & bytes::bytes_before(others)) != 0;
      return p + std::countr_zero(others) / 8;
    }
    tabs = tabs || tab != 0;
  }
}

// The first space, tab or line feed from `p`, or byte above 0x7F.
const char* ascii_end(const char* p) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  for (;; p += 8) {
    const std::uint64_t v = bytes::load8(p);
    const std::uint64_t ends = bytes::bytes_equal(v, ' ') | bytes::bytes_equal(v, '\t') |
                               bytes::bytes_equal(v, '\n') | (v & kHigh);
    if (ends != 0) return p + std::countr_zero(ends) / 8;
  }
}
#endif

// The first space, tab or line feed from `p`: the end of a word.
const char* word_end(const char* p) {
  for (;; p += 8) {
    const std::uint64_t v = bytes::load8(p);
    const std::uint64_t ends =
        bytes::bytes_equal(v, ' ') | bytes::bytes_equal(v, '\t') | bytes::bytes_equal(v, '\n');
    if (ends != 0) return p + std::countr_zero(ends) / 8;
  }
}

}  // namespace

std::vector<RowCells> RowCells::rows_of(std::string_view text, const AlignedLayout& edges,
                                        std::size_t max_rows) {
  std::vector<RowCells> rows;
  // Room for every row at once: a row takes a byte of the text at least.
  rows.reserve(std::min(max_rows, text.size() + 1));
  std::size_t at = 0;
  for (;;) {
    RowCells& r = rows.emplace_back(RowCells(at, static_cast<std::int64_t>(rows.size())));
    std::uint32_t from = 0, to = 0;
    bool tab = false;
    r.column_ = r.next_word(text, edges, from, to, tab);
    r.from_ = from;
    if (rows.size() == max_rows) break;
    const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
    if (feed == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
  }
  return rows;
}

std::int64_t RowCells::next_word(std::string_view text, const AlignedLayout& edges,
                                 std::uint32_t& from, std::uint32_t& to, bool& tab) {
  // The kept text is followed by line feeds: every scan ends at the line's end.
  const char* const s = text.data();
  bool tabs = false;
  const char* const start = past_blanks(s + at_, tabs);
  if (*start == '\n') return kNone;
  const char* end = ascii_end(start);
  const bool plain = !tabs && static_cast<unsigned char>(*end) < 0x80;
  if (!plain) end = word_end(end);
  // The places are LineWords': the word's start is told by feeding it the blanks before
  // the word and the word itself.
  struct Start {
    std::uint32_t pos = 0;
    bool tab = false;
    void start(std::uint32_t p, bool after_tab, std::uint64_t /*spaces*/) {
      pos = p;
      tab = after_tab;
    }
    void bytes(std::string_view /*piece*/) {}
    void end(std::uint32_t /*to*/) {}
  } found;
  if (plain) {
    words_.feed_plain(static_cast<std::size_t>(start - (s + at_)),
                      std::string_view(start, static_cast<std::size_t>(end - start)), found);
  } else {
    words_.feed(std::string_view(s + at_, static_cast<std::size_t>(end - (s + at_))), found);
  }
  from = static_cast<std::uint32_t>(start - s);
  to = static_cast<std::uint32_t>(end - s);
  at_ = to;
  tab = found.tab;
  const std::int64_t before = column_ == kNone ? -1 : column_;
  return edges.word_column(row_, k_++, found.pos, before, found.tab);
}

FieldCell RowCells::take(std::string_view text, const AlignedLayout& edges, AlignedCopy& copy) {
  const std::uint32_t from = from_;
  const std::int64_t column = column_;
  std::uint32_t to = at_;  // the end of the cell's first word
  bool tabs = false;
  for (;;) {
    std::uint32_t word_from = 0, word_to = 0;
    bool tab = false;
    const std::int64_t next = next_word(text, edges, word_from, word_to, tab);
    if (next != column) {
      column_ = next;
      from_ = word_from;
      break;
    }
    // A word of the same column joins the cell, the blanks before it with it.
    to = word_to;
    tabs = tabs || tab;
  }
  // Most cells are their bytes, a line's blank or line feed after them.
  if (!tabs && to - from <= kMaxLabel) [[likely]]
    return {FieldCell::Kind::Plain, text.substr(from, to - from)};
  return copied(text.substr(from, to - from), column, copy);
}

FieldCell RowCells::copied(std::string_view bytes, std::int64_t column, AlignedCopy& copy) const {
  CellText& cell = copy.cell;
  cell.clear();
  std::size_t at = 0;
  for (;;) {
    std::size_t end = at;
    while (end < bytes.size() && bytes[end] != ' ' && bytes[end] != '\t') ++end;
    cell.add(bytes.substr(at, end - at));
    if (end == bytes.size()) break;
    std::uint64_t spaces = 0;
    bool tab = false;
    for (; bytes[end] == ' ' || bytes[end] == '\t'; ++end) {
      spaces += bytes[end] == ' ' ? 1 : 0;
      tab = tab || bytes[end] == '\t';
    }
    cell.add_spaces(spaces + (tab ? 1 : 0));
    at = end;
  }
  if (const std::string_view line = cell.plain_line(); !line.empty())
    return {FieldCell::Kind::Plain, line.substr(0, line.size() - 1)};
  return {FieldCell::Kind::Line, column_line(cell.field(row_, column), copy.line)};
}

}  // namespace keldy::columns
