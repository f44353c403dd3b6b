// The copy of a text read as a stream: a pipe, a FIFO, a device or a file of /proc is
// read once, as it comes, into the work directory, and the run then reads the copy
// as it reads a file.
#pragma once

#include <string>

#include "driver/pre_flight.h"
#include "platform/system.h"
#include "run/scratch.h"

namespace keldy::driver {

/// Creates the work directory and copies the stream `text` (named `infile` in
/// messages) to its end into a copy there that has no name, so that it goes with the
/// process however the process ends (on a file system that holds no such file, one by
/// name that the work directory's removal takes); then closes the stream, and
/// `text.file` is the copy, open for reading from its start. Stops
/// with the disk-space message as soon as five times the bytes copied exceed the free
/// space measured before the copy, as a file of those bytes would have been stopped,
/// naming six times that count; and with its own stops when reading the stream or
/// writing the copy fails.
void spool(const std::string& infile, Text& text, Scratch& scratch, platform::System& sys);

}  // namespace keldy::driver
