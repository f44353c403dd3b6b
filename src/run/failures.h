// Every way a run can stop early, its message, and stop() itself.
#pragma once

#include <array>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace keldy {

enum class Failure {
  FreeSpaceQuery,
  PreFlightOpen,
  NotRegularFile,
  SameFile,
  NotRegularWorksheet,
  Examine,
  DiskSpace,
  SpoolRead,
  SpoolWrite,
  SplitOpen,
  SplitRead,
  TextChanged,
  WorkDirectory,
  SplitColumnOpen,
  SplitColumnWrite,
  DiskSplitRead,
  DiskSplitColumnOpen,
  DiskSplitColumnWrite,
  WorksheetCreate,
  FrameWrite,
  CellsColumnOpen,
  CellsColumnRead,
  CellsWrite,
  EndWrite,
  StdoutWrite,
  SyncWorksheet,
  Publish,
  OutOfMemory,
};

/// One row of the table: the lines a stop writes on standard error. Each "{}" in
/// `what` takes the next fill given to stop(); `tail` follows it. A stop about the text
/// or the worksheet names its path as the user gave it, never a temporary file's name.
struct Stop {
  Failure id;
  std::string_view what, tail;
};

inline constexpr std::string_view kTerminated = "Program Terminated.\n";
inline constexpr std::string_view kTerminatedBare = "Program Terminated\n";

inline constexpr std::array STOPS{
    Stop{Failure::FreeSpaceQuery, "Error determining freespace in function pre_flight()\n",
         kTerminatedBare},
    Stop{Failure::PreFlightOpen, "Error opening input file:  function pre_flight ({}: {})\n",
         kTerminated},
    Stop{Failure::NotRegularFile, "Input file {} is not a regular file:  function pre_flight\n",
         kTerminated},
    Stop{Failure::SameFile, "Output file {} is the input file:  function pre_flight\n",
         kTerminated},
    Stop{Failure::NotRegularWorksheet,
         "Output file {} is not a regular file:  function pre_flight\n", kTerminated},
    Stop{Failure::Examine, "Cannot examine {}:  function pre_flight ({})\n", kTerminated},
    Stop{Failure::DiskSpace,
         "Insufficient Disk Space on Drive {}.\n"
         "You need {} bytes, and there are only {} bytes avail\n"
         "Please move/delete some files before running KELDY\n",
         ""},
    Stop{Failure::SpoolRead, "Error reading input file {} in function spool ({})\n", kTerminated},
    Stop{Failure::SpoolWrite, "Error writing input copy:  function spool ({}: {})\n", kTerminated},
    Stop{Failure::SplitOpen, "Error opening input file {} in function split\n", kTerminatedBare},
    Stop{Failure::SplitRead, "Error reading input file {} in function split ({})\n", kTerminated},
    Stop{Failure::TextChanged, "Input file {} changed while it was read:  function split\n",
         kTerminated},
    Stop{Failure::WorkDirectory, "Error creating work directory:  function split ({})\n",
         kTerminated},
    Stop{Failure::SplitColumnOpen, "Error opeining column files:  function split. ({})\n",
         kTerminated},
    Stop{Failure::SplitColumnWrite, "Error writing column files:  function split ({})\n",
         kTerminated},
    Stop{Failure::DiskSplitRead, "Cannot Read Input file: function o_split ({}: {})\n",
         kTerminated},
    Stop{Failure::DiskSplitColumnOpen, "Error opening output file:  function break_up ({})\n",
         kTerminated},
    Stop{Failure::DiskSplitColumnWrite, "Error writing output file:  function break_up ({})\n",
         kTerminated},
    Stop{Failure::WorksheetCreate, "Error opening output file:  function: build1 ({}: {})\n",
         kTerminated},
    Stop{Failure::FrameWrite, "Error writing output file:  function: build1 ({}: {})\n",
         kTerminated},
    Stop{Failure::CellsColumnOpen, "Error opening input files: {} function parseit. ({})\n",
         kTerminated},
    Stop{Failure::CellsColumnRead, "Error reading input files: {} function parseit ({})\n",
         kTerminated},
    Stop{Failure::CellsWrite, "Error writing output file:  function parseit ({}: {})\n",
         kTerminated},
    Stop{Failure::EndWrite, "Error writing output file:  function: build2 ({}: {})\n", kTerminated},
    Stop{Failure::StdoutWrite, "Error writing standard output:  function main ({})\n", kTerminated},
    Stop{Failure::SyncWorksheet, "Error writing output file:  function main ({}: {})\n",
         kTerminated},
    Stop{Failure::Publish, "Error renaming output file to {}:  function main ({})\n", kTerminated},
    Stop{Failure::OutOfMemory, "Out of memory:  function {}\n", kTerminated},
};

constexpr bool stops_in_enum_order() {
  for (std::size_t i = 0; i < STOPS.size(); ++i)
    if (static_cast<std::size_t>(STOPS[i].id) != i) return false;
  return static_cast<std::size_t>(Failure::OutOfMemory) + 1 == STOPS.size();
}
static_assert(stops_in_enum_order(), "one row per Failure, in enum order");

/// The lines of a stop with its fills in place.
std::string stop_text(Failure id, std::initializer_list<std::string_view> fills = {});

/// What stop() throws: which stop, and its lines with their fills in place.
struct Stopped {
  Failure id;
  std::string text;
};

/// Ends the run: throws the stop, which driver::run alone catches. It writes the
/// lines on standard error, removes the run's temporary files and returns
/// EXIT_STOPPED.
[[noreturn]] void stop(Failure id, std::initializer_list<std::string_view> fills = {});

/// Warns on standard error that `path` could not be removed, for the reason `error`.
void warn_not_removed(platform::System& sys, const std::string& path, int error);

/// The stages a run goes through, in order; a stop for want of memory names the one
/// it happened in by its function name in STAGES.
enum class Stage {
  PreFlight,
  Spool,
  Split,
  DiskSplit,
  WriteFrame,
  WriteCells,
  WriteEnd,
  CleanUp,
  Report,
  Publish,
};

/// What "Out of memory:  function {}" prints for each Stage, in enum order.
inline constexpr std::array<const char*, 10> STAGES{
    "pre_flight", "spool",  "split",    "o_split", "build1",
    "parseit",    "build2", "clean_up", "report",  "main",
};
static_assert(static_cast<std::size_t>(Stage::Publish) + 1 == STAGES.size(),
              "one name per Stage, in enum order");

constexpr const char* stage_name(Stage s) { return STAGES[static_cast<std::size_t>(s)]; }

/// Makes `name` the function that a stop for want of memory names; the one before.
const char* set_memory_stage(const char* name);

/// Runs the stage `body`; a memory request it cannot have stops the run as out of
/// memory in the stage `which`.
template <typename Body>
void guard_memory(Stage which, Body&& body) {
  const char* name = stage_name(which);
  struct Outer {  // the outer stage again however the body ends
    const char* name;
    ~Outer() { set_memory_stage(name); }
  } outer{set_memory_stage(name)};
  try {
    body();
  } catch (const std::bad_alloc&) {
    // What the stage held is released by now, so the stop's few bytes can be had.
    stop(Failure::OutOfMemory, {name});
  }
}

/// For the program alone: when memory is so short that not even the exception that
/// reports it can be made, the run still stops as out of memory on the standard error
/// of `sys`, in the function of the innermost guard_memory, and its temporary files are
/// removed.
void stop_when_memory_runs_out(platform::System& sys);

}  // namespace keldy
