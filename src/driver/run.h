// The run: the command line, the stages in their order, and where a stop ends.
#pragma once

#include <string>

#include "columns/analysis.h"
#include "driver/options.h"
#include "platform/system.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy::driver {

/// The conversion of the text `infile` into the worksheet `outfile`, every stage in
/// its order, up to the worksheet put in place. Progress and the report go to
/// standard output, warnings to standard error. A stop throws Stopped and leaves the
/// run's temporary files to `scratch`, for the caller to remove. `mode` forces one
/// split; the program leaves the choice to the counts. Warnings of what the text or its
/// labels lost come after the cells, before the clean-up. In the default mode, a text
/// whose name ends in .csv or .tsv (in any case) is converted as any other, and a note
/// that names the option reading its fields is the last thing said on standard error.
void convert(const std::string& infile, const std::string& outfile, RunState& run, Scratch& scratch,
             platform::System& sys, columns::SplitMode mode = columns::SplitMode::Choose,
             const Conversion& conversion = {});

/// The conversion the command line's `options` ask for: their text into their
/// worksheet, as above, with what the options change.
void convert(const Options& options, RunState& run, Scratch& scratch, platform::System& sys,
             columns::SplitMode mode = columns::SplitMode::Choose);

/// A whole run for the command line `argv` (see options.h): the usage, the answers to
/// --help and --version, an error in the options, or a conversion. The one place a
/// stop ends: its lines go to standard error, the run's temporary files are removed,
/// and the status is EXIT_STOPPED. `mode` as for convert().
int run(int argc, const char* const* argv, platform::System& sys,
        columns::SplitMode mode = columns::SplitMode::Choose);

}  // namespace keldy::driver
