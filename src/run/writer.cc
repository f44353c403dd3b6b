#include "run/writer.h"

#include <string>

namespace keldy {

Writer::Writer(platform::System& sys, platform::File file, Failure on_error, std::size_t capacity)
    : sys_(&sys),
      file_(std::move(file)),
      on_error_(on_error),
      buf_(new std::uint8_t[capacity]),
      capacity_(capacity) {}

Writer::~Writer() {
  // Only a writer left behind by a stop gets here open; its file is being removed.
  if (buf_ && file_.fd >= 0) (void)sys_->close(file_);
}

void Writer::flush() {
  if (used_ == 0) return;
  if (!sys_->write(file_, std::span(buf_.get(), used_))) fail();
  used_ = 0;
}

void Writer::put_through(std::span<const std::uint8_t> bytes) {
  if (!sys_->write(file_, bytes)) fail();
}

void Writer::finish() {
  flush();
  if (!sys_->close(file_)) fail();
}

void Writer::fail() {
  const std::string reason = sys_->last_error();
  stop(on_error_, {reason});
}

}  // namespace keldy
