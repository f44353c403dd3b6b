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

/// On Windows: the event a console sends its programs as it closes, which no signal
/// number stands for.
inline constexpr int kConsoleClosed = 1000;

struct RunOptions {
  std::optional<unsigned long long> file_size_limit{};  ///< RLIMIT_FSIZE in bytes; SIGXFSZ ignored
  /// Sent to the child once `signal_when` returns true (polled every millisecond) or,
  /// without a condition, after `signal_after`. With `signal` 0, `signal_when` is still
  /// polled until it returns true: a hook that acts on the child's surroundings. On
  /// Windows SIGINT is sent as Ctrl-C, SIGBREAK as Ctrl-Break, kConsoleClosed as the
  /// event of a closing console, and any other signal ends the child with TerminateProcess.
  int signal = 0;
  std::chrono::milliseconds signal_after{0};
  std::function<bool()> signal_when{};
  std::string stdin_bytes{};  ///< what the child reads on standard input
  /// When set, the child's standard input is this file, opened for reading, as a shell's
  /// `<` gives it; `stdin_bytes` is then not fed.
  std::filesystem::path stdin_from{};
  /// When set, the child's standard output and standard error both go to this one file,
  /// created anew, and the result holds neither.
  std::filesystem::path both_to{};
  /// When set, the child's standard output goes to this file (or device), opened for
  /// writing, and the result holds none.
  std::filesystem::path stdout_to{};
};

struct RunResult {
  int status = -1;      ///< exit status (on Windows the exit code as int), or -1 when killed
  int term_signal = 0;  ///< the signal that killed it, if one did
  std::string out, err;
  /// Why the signal could not be sent, when it could not; the child was then ended.
  std::string signal_error;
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
