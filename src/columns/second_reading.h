// The splits' reading of the text: the same bytes that the analysis read, from the
// descriptor it read them from.
#pragma once

#include <string>

#include "columns/text_reader.h"
#include "platform/system.h"
#include "run/failures.h"

namespace keldy::columns {

/// Reads the text open as `in` again from its start, no more than the bytes of the
/// `first` reading, so that bytes appended since are not read, its carriage returns
/// read as the first reading read them, and hands the reader to `scan`. When `scan`
/// returns early, reads on just far enough to compare what it was handed. A read that
/// fails goes to `on_error` with its errno, which stops the run; a reading that differs
/// from the first in any byte handed out, or that ends before it, stops the run with
/// its own stop.
template <typename Scan, typename OnError>
void read_again(const std::string& infile, platform::File& in, const Reading& first,
                platform::System& sys, Scan&& scan, OnError&& on_error) {
  if (const int e = sys.rewind(in)) on_error(e);
  TextReader text(sys, in, first.length,
                  first.old_mac_line_ends ? CarriageReturns::LineEnds : CarriageReturns::Dropped);
  scan(text);
  text.drain();
  if (text.failed()) on_error(text.error());
  if (!text.matches(first)) stop(Failure::TextChanged, {infile});
}

}  // namespace keldy::columns
