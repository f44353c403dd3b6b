#include "columns/column_files.h"

#include <algorithm>

#include "console/console.h"
#include "run/notices.h"

namespace keldy::columns {
namespace {

char* put_length(char* at, std::size_t n) {
  *at++ = static_cast<char>(n & 0xFFu);
  *at++ = static_cast<char>(n >> 8u);
  return at;
}

// The line from `start` to `at`, ended by its line feed.
std::string_view ended(char* start, char* at) {
  *at++ = '\n';
  return {start, static_cast<std::size_t>(at - start)};
}

// The line in `room`, ended by its line feed and followed by bytes to read ahead.
std::string_view ended(std::string& room) {
  room.push_back('\n');
  const std::size_t size = room.size();
  room.append(kLineReadAhead, '\0');
  return {room.data(), size};
}

}  // namespace

std::string_view word_line(std::string& room, std::string_view word) {
  room.assign(word);
  return ended(room);
}

std::string_view piece_line(std::string& room, std::string_view bytes) {
  room.assign(kPieceHead);
  room.append(bytes);
  return ended(room);
}

std::string_view whole_line(LineRoom& room, std::string_view cell) {
  char* at = room.data();
  *at++ = ' ';
  *at++ = kTagWhole;
  *at++ = static_cast<char>(cell.size());
  return ended(room.data(), std::copy(cell.begin(), cell.end(), at));
}

std::string_view label_line(LineRoom& room, std::string_view bytes) {
  char* at = room.data();
  *at++ = ' ';
  *at++ = kTagLabel;
  at = put_length(at, bytes.size());
  return ended(room.data(), std::copy(bytes.begin(), bytes.end(), at));
}

std::string_view number_line(LineRoom& room, std::string_view form, std::string_view head) {
  char* at = room.data();
  *at++ = ' ';
  *at++ = kTagNumber;
  at = put_length(at, form.size());
  at = put_length(at, head.size());
  at = std::copy(form.begin(), form.end(), at);
  return ended(room.data(), std::copy(head.begin(), head.end(), at));
}

void clean_up(const RunState& run, Scratch& scratch, platform::System& sys) {
  if (!run.quiet) to_stdout(sys, notice(Notice::CleaningUp));
  scratch.remove_work_directory();  // the column files 0 to end_col, then itself
}

}  // namespace keldy::columns
