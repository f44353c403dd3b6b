// The host's conventions that the program meets outside the System: the text of its
// command line and console, and the shape of a path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keldy::platform {

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before the program
/// opens anything, so that no file of its own becomes standard input or output. Does
/// nothing on Windows.
void open_standard_descriptors();

/// True when descriptor 0 was closed as the program started: standard input is then
/// no text to read (EBADF), though /dev/null holds its place.
bool standard_input_was_closed();

/// True when `path`, its symbolic links followed one at a time as the system follows
/// them, passes through this process's descriptor 0 in /proc, as /dev/stdin, /dev/fd/0
/// and /proc/self/fd/0 do. A path that does not resolve leads nowhere. Always false on
/// Windows.
bool leads_through_standard_input(const std::string& path);

/// The command line in UTF-8 (on Linux the bytes as given), the program's name first;
/// readies the console for the program's bytes.
std::vector<std::string> command_line(int argc, char** argv);

/// Where the last name of `path` begins: 0 for a bare name, path.size() after a
/// trailing separator.
std::size_t name_start(std::string_view path);

}  // namespace keldy::platform
