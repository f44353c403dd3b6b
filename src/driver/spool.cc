#include "driver/spool.h"

#include <cstdint>
#include <memory>
#include <span>

#include "platform/signals.h"
#include "run/failures.h"

namespace keldy::driver {

void spool(const std::string& infile, Text& text, Scratch& scratch, platform::System& sys) {
  scratch.make_work_directory();
  auto copy = scratch.open_in_work_directory(platform::kTextCopy, platform::Mode::Create);
  if (!copy) stop(Failure::SpoolWrite, {platform::reason(copy.error())});
  struct Closer {  // closed however the copy ends; a stop removes it with the directory
    platform::System& sys;
    platform::File& file;
    ~Closer() {
      if (file.fd >= 0) (void)sys.close(file);  // a stop's: the copy is being removed
    }
  } closer{sys, *copy};
  constexpr std::size_t kBlock = 1u << 16;
  const std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kBlock]);
  std::uint64_t copied = 0;
  for (;;) {
    const auto got = sys.read(text.file, std::span(buf.get(), kBlock));
    if (!got) stop(Failure::SpoolRead, {infile, platform::reason(got.error())});
    if (*got == 0) break;
    if (short_of_space(copied + *got, text.available)) {
      // The count at which a file of these bytes would first have been refused.
      const std::uint64_t refused = text.available / 5 + 1;
      stop(Failure::DiskSpace, {sys.directory_figure(scratch.directory()), six_times(refused),
                                std::to_string(text.available)});
    }
    if (const int e = sys.write(*copy, std::span<const std::uint8_t>(buf.get(), *got)))
      stop(Failure::SpoolWrite, {platform::reason(e)});
    copied += *got;
  }
  if (const int e = sys.close(*copy)) stop(Failure::SpoolWrite, {platform::reason(e)});
  text.size = copied;
  (void)sys.close(text.file);  // read only: nothing to lose
}

}  // namespace keldy::driver
