/*
 * Gathers bytes in a buffer and passes them on in blocks to a file held open, to a named file
 * opened afresh for each block, or to a callback. The factory functions set the fields by which
 * write_out() picks the route. A run that succeeds must end with finish(), since the destructor
 * writes out nothing still buffered.
 */
#include "run/writer.h"

#include <string>

namespace keldy {

void write_through(platform::System& sys, platform::File& dir, const std::string& name,
                   platform::Mode mode, std::span<const std::uint8_t> bytes, Failure on_open,
                   Failure on_write) {
  auto file = sys.open_in(dir, name, mode);
  if (!file) stop(on_open, {platform::reason(file.error())});
  const int written = sys.write(*file, bytes);
  // Closed even after a failed write, so that no descriptor is left open; when both fail, the
  // write's error is told.
  const int closed = sys.close(*file);
  if (written != 0 || closed != 0)
    stop(on_write, {platform::reason(written != 0 ? written : closed)});
}

Writer::Writer(platform::System& sys, platform::File file, Failure on_error, std::size_t capacity)
    : sys_(&sys),
      file_(std::move(file)),
      on_error_(on_error),
      buf_(new std::uint8_t[capacity]),
      capacity_(capacity) {}

Writer Writer::reopening(platform::System& sys, platform::File& dir, std::string name,
                         Failure on_error, std::size_t capacity) {
  // The fd of -1 gives the destructor nothing to close. `dir` is kept by pointer and must outlive
  // the writer.
  Writer w(sys, platform::File{-1, platform::path_in(dir, name)}, on_error, capacity);
  w.reopen_ = true;
  w.dir_ = &dir;
  w.entry_ = std::move(name);
  return w;
}

Writer Writer::onto(platform::System& sys, const platform::File& file, std::string path,
                    Failure on_error, std::size_t capacity) {
  Writer w(sys, file, on_error, capacity);
  // The descriptor stays the caller's: finish() flushes but does not close it.
  w.owns_ = false;
  w.path_ = std::move(path);
  return w;
}

Writer::Writer(Hand hand, void* context, std::size_t capacity)
    : sys_(nullptr),
      on_error_(Failure::CellsWrite),
      owns_(false),
      hand_(hand),
      context_(context),
      buf_(new std::uint8_t[capacity]),
      capacity_(capacity) {}

Writer Writer::handing(Hand hand, void* context, std::size_t capacity) {
  return Writer(hand, context, capacity);
}

Writer::~Writer() {
  // Only a writer left behind by a stop gets here open; its file is being removed.
  if (buf_ && owns_ && file_.fd >= 0) (void)sys_->close(file_);
}

void Writer::flush() {
  if (used_ == 0) return;
  write_out(std::span(buf_.get(), used_));
  used_ = 0;
}

void Writer::write_out(std::span<const std::uint8_t> bytes) {
  handed_ += bytes.size();
  if (hand_ != nullptr) return hand_(context_, bytes);
  if (!reopen_) {
    if (const int e = sys_->write(file_, bytes)) fail(e);
    if (write_back_) sys_->start_writeback(file_);
    return;
  }
  write_through(*sys_, *dir_, entry_, platform::Mode::Append, bytes, on_error_, on_error_);
}

void Writer::finish() {
  flush();
  if (!reopen_ && owns_)
    if (const int e = sys_->close(file_)) fail(e);
}

void Writer::fail(int error) {
  if (path_) stop(on_error_, {*path_, platform::reason(error)});
  stop(on_error_, {platform::reason(error)});
}

}  // namespace keldy
