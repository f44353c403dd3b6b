#include "run/failures.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/scratch.h"
#include "run/state.h"

namespace keldy {

std::string stop_text(Failure id, std::initializer_list<std::string_view> fills) {
  const Stop& row = STOPS[static_cast<std::size_t>(id)];
  std::string text;
  auto fill = fills.begin();
  std::string_view what = row.what;
  for (std::size_t at; (at = what.find("{}")) != std::string_view::npos;) {
    text.append(what.substr(0, at));
    if (fill != fills.end()) text.append(*fill++);
    what.remove_prefix(at + 2);
  }
  text.append(what);
  text.append(row.tail);
  return text;
}

void to_stderr(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void to_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void stop(Failure id, std::initializer_list<std::string_view> fills) {
  to_stderr(stop_text(id, fills));
  scratch().remove_all();
  std::exit(EXIT_STOPPED);
}

}  // namespace keldy
