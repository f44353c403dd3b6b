// Removing the run's temporary files when the user interrupts it. The handler may run
// at any moment, so it works only from what was handed to it here, with plain system
// calls.
#pragma once

#include <string>

#include "platform/system.h"

namespace keldy::platform {

/// Catches SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
/// SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGIO, SIGSTKFLT (where the system has them) and
/// SIGRTMIN..SIGRTMAX, each unless it is ignored already: the handler
/// removes what is registered below and ends the process with status 128 + the signal.
/// SIGXFSZ is ignored, so that a file size limit fails the write that meets it and the
/// run stops with its message. For the program alone: tests and the fuzzer never call it.
/// On Windows: Ctrl-C, Ctrl-Break and a closing console, with STATUS_CONTROL_C_EXIT.
void catch_interruptions();

/// Holds back every signal that can be held, for the rest of the process: the run can
/// no longer be interrupted. Does nothing unless catch_interruptions() was called.
void hold_signals();

/// The name of the copy of a text read as a stream, inside the work directory.
inline constexpr char kTextCopy[] = "text.copy";

/// The work directory, open as `dir`, made under `name` in the open directory
/// `parent`, and the highest column file index that may lie in it (`0.TMP` up to
/// `<last>.TMP`, besides kTextCopy). The handler removes them relative to the
/// descriptors (by path on Windows), so a directory moved meanwhile is still emptied.
/// An empty `name` forgets it.
void register_work_directory(const File& parent, const std::string& name, const File& dir,
                             int last_column);

/// A temporary file to remove: `name` in the open directory `parent`; an empty `name`
/// forgets it.
void register_temporary_file(const File& parent, const std::string& name);

/// Removes what is registered, as the handler does: with plain system calls, nothing
/// allocated, so that it also serves when memory has run out.
void remove_registered_files();

/// Holds the signals back while it lives, so that a file and its registration come
/// and go together.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  // The signal mask as it was; Windows counts the regions instead and needs none.
  [[maybe_unused]] alignas(16) unsigned char saved_[128];
};

}  // namespace keldy::platform
