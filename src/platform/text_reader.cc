#include "platform/text_reader.h"

namespace keldy::platform {

bool TextReader::refill() {
  if (done_) return false;
  const auto got = sys_.read(file_, buf_);
  if (!got || *got == 0) {
    failed_ = !got;
    done_ = true;
    return false;
  }
  at_ = 0;
  end_ = *got;
  return true;
}

}  // namespace keldy::platform
