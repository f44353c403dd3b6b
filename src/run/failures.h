// Every way a run can stop early, its message, and stop() itself.
#pragma once

#include <array>
#include <initializer_list>
#include <string_view>

namespace keldy {

enum class Failure {
  FreeSpaceQuery,
  PreFlightOpen,
  NotRegularFile,
  SameFile,
  NotRegularWorksheet,
  DiskSpace,
  SplitOpen,
  SplitRead,
  WorkDirectory,
  SplitColumnOpen,
  SplitColumnWrite,
  OSplitOpen,
  OSplitRead,
  BreakUpOpen,
  BreakUpWrite,
  Build1Open,
  Build1Write,
  ParseitOpen,
  ParseitColumnOpen,
  ParseitColumnRead,
  ParseitWrite,
  Build2Open,
  Build2Write,
  StdoutWrite,
  Publish,
};

/// One row of the table: the lines a stop writes on standard error. Each "{}" in
/// `what` takes the next fill given to stop(); `tail` follows it.
struct Stop {
  Failure id;
  std::string_view what, tail;
};

inline constexpr std::string_view kTerminated = "Program Terminated.\n";
inline constexpr std::string_view kTerminatedBare = "Program Terminated\n";

inline constexpr std::array STOPS{
    Stop{Failure::FreeSpaceQuery, "Error determining freespace in function pre_flight()\n",
         kTerminatedBare},
    Stop{Failure::PreFlightOpen, "Error opening input file:  function pre_flight\n", kTerminated},
    Stop{Failure::NotRegularFile, "Input file {} is not a regular file:  function pre_flight\n",
         kTerminated},
    Stop{Failure::SameFile, "Output file {} is the input file:  function pre_flight\n",
         kTerminated},
    Stop{Failure::NotRegularWorksheet,
         "Output file {} is not a regular file:  function pre_flight\n", kTerminated},
    Stop{Failure::DiskSpace,
         "Insufficient Disk Space on Drive {}.\n"
         "You need {} bytes, and there are only {} bytes avail\n"
         "Please move/delete some files before running KELDY\n",
         ""},
    Stop{Failure::SplitOpen, "Error opening input file {} in function split\n", kTerminatedBare},
    Stop{Failure::SplitRead, "Error reading input file {} in function split ({})\n", kTerminated},
    Stop{Failure::WorkDirectory, "Error creating work directory:  function split ({})\n",
         kTerminated},
    Stop{Failure::SplitColumnOpen, "Error opeining column files:  function split.\n", kTerminated},
    Stop{Failure::SplitColumnWrite, "Error writing column files:  function split ({})\n",
         kTerminated},
    Stop{Failure::OSplitOpen, "Cannot Open Input file: function o_split\n", kTerminated},
    Stop{Failure::OSplitRead, "Cannot Read Input file: function o_split ({})\n", kTerminated},
    Stop{Failure::BreakUpOpen, "Error opening output file:  function break_up\n", kTerminated},
    Stop{Failure::BreakUpWrite, "Error writing output file:  function break_up ({})\n",
         kTerminated},
    Stop{Failure::Build1Open, "Error opening output file:  function: build1\n", kTerminated},
    Stop{Failure::Build1Write, "Error writing output file:  function: build1 ({})\n", kTerminated},
    Stop{Failure::ParseitOpen, "Error opening output file:  function parseit\n", kTerminated},
    Stop{Failure::ParseitColumnOpen, "Error opening input files: {} function parseit.\n",
         kTerminated},
    Stop{Failure::ParseitColumnRead, "Error reading input files: {} function parseit ({})\n",
         kTerminated},
    Stop{Failure::ParseitWrite, "Error writing output file:  function parseit ({})\n", kTerminated},
    Stop{Failure::Build2Open, "Error opening output file:  function: build2\n", kTerminated},
    Stop{Failure::Build2Write, "Error writing output file:  function: build2 ({})\n", kTerminated},
    Stop{Failure::StdoutWrite, "Error writing standard output:  function main ({})\n", kTerminated},
    Stop{Failure::Publish, "Error renaming output file to {}:  function main ({})\n", kTerminated},
};

constexpr bool stops_in_enum_order() {
  for (std::size_t i = 0; i < STOPS.size(); ++i)
    if (static_cast<std::size_t>(STOPS[i].id) != i) return false;
  return static_cast<std::size_t>(Failure::Publish) + 1 == STOPS.size();
}
static_assert(stops_in_enum_order(), "one row per Failure, in enum order");

/// The lines of a stop with its fills in place.
std::string stop_text(Failure id, std::initializer_list<std::string_view> fills = {});

/// Ends the run: flushes standard output, writes the stop's lines on standard error,
/// removes the run's temporary files and ends the process with EXIT_STOPPED.
[[noreturn]] void stop(Failure id, std::initializer_list<std::string_view> fills = {});

/// Writes `text` on standard error after flushing standard output, so that both
/// streams sent to one file keep the order of the run.
void to_stderr(std::string_view text);

/// Writes `text` on standard output.
void to_stdout(std::string_view text);

}  // namespace keldy
