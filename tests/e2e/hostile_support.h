// What the tests of a hostile world share on both systems: tables whose every word
// shows its place, strict decoding and a comparison of cells by place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "worksheet/decode.h"

namespace keldy::testing {

inline const std::string kOldSheet = "an earlier worksheet, kept byte for byte\n";

/// `lines` lines of `words` words, each a number unique to its place, so that a word in
/// the wrong cell shows.
std::string table(int lines, int words);

/// Small enough for the in-memory split, and large enough for the disk-access split.
const std::string& in_memory_table();
const std::string& disk_table();

/// The worksheet at `p`, decoded strictly; a failure to decode fails the test.
worksheet::Sheet decoded(const std::filesystem::path& p);

/// A cell's place and content, comparable.
using CellKey = std::tuple<std::uint16_t, std::uint16_t, int, std::int16_t, double, std::string>;
std::map<std::pair<std::uint16_t, std::uint16_t>, CellKey> by_place(const worksheet::Sheet& s);

/// The worksheet keldy makes of `text` when nothing disturbs it.
worksheet::Sheet reference(const std::string& text);

}  // namespace keldy::testing
