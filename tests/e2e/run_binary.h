// Running the built keldy in a directory of its own, for the end-to-end tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace keldy::testing {

struct RunOptions {
  std::optional<unsigned long long> file_size_limit{};  ///< RLIMIT_FSIZE in bytes; SIGXFSZ ignored
  /// Sent to the child once `signal_when` returns true (polled every millisecond) or,
  /// without a condition, after `signal_after`. With `signal` 0, `signal_when` is still
  /// polled until it returns true: a hook that acts on the child's surroundings.
  int signal = 0;
  std::chrono::milliseconds signal_after{0};
  std::function<bool()> signal_when{};
  std::string stdin_bytes{};  ///< what the child reads on standard input
};

struct RunResult {
  int status = -1;      ///< exit status, or -1 when the child was killed by a signal
  int term_signal = 0;  ///< the signal that killed it, if one did
  std::string out, err;
};

/// Runs the keldy binary under test with `args` (without the program name) in `cwd`.
RunResult run_keldy(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    const RunOptions& options = {});

/// Runs any program (argv[0] is looked up in PATH) in `cwd`; same result.
RunResult run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                      const RunOptions& options = {});

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);
/// Names of the entries of `dir`, hidden ones included, sorted.
std::vector<std::string> entries(const std::filesystem::path& dir);

}  // namespace keldy::testing
