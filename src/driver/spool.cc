#include "driver/spool.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/signals.h"
#include "run/failures.h"

namespace keldy::driver {

void spool(const std::string& infile, Text& text, Scratch& scratch, platform::System& sys) {
  scratch.make_work_directory();
  // Without a name, the copy goes with the process however it ends, SIGKILL included.
  // A file system that holds no such file gets a copy by name, which the work
  // directory's removal takes, and which SIGKILL leaves.
  auto made = sys.create_unnamed(scratch.work_directory(), platform::kTextCopy);
  const bool named = !made && made.error() == EOPNOTSUPP;
  if (named) made = scratch.open_in_work_directory(platform::kTextCopy, platform::Mode::Create);
  if (!made) stop(Failure::SpoolWrite, {infile, platform::reason(made.error())});
  platform::File copy = std::move(*made);
  struct Closer {  // closed however the copy ends: its removal, or the work directory's
    platform::System& sys;
    platform::File& file;
    ~Closer() {
      if (file.fd >= 0) (void)sys.close(file);  // a stop's: nothing to keep
    }
  } closer{sys, copy};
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
    if (const int e = sys.write(copy, std::span<const std::uint8_t>(buf.get(), *got)))
      stop(Failure::SpoolWrite, {infile, platform::reason(e)});
    copied += *got;
  }
  (void)sys.close(text.file);  // read only: nothing to lose
  // Both readings read the copy from its start: one without a name through the one
  // descriptor it has; one by name through another, opened once the writing one is
  // closed, as such a file system may give back what was written only then.
  if (named) {
    if (const int e = sys.close(copy)) stop(Failure::SpoolWrite, {infile, platform::reason(e)});
    auto again = scratch.open_in_work_directory(platform::kTextCopy, platform::Mode::Read);
    if (!again) stop(Failure::SplitOpen, {infile});
    copy = std::move(*again);
  } else if (const int e = sys.rewind(copy)) {
    stop(Failure::SpoolWrite, {infile, platform::reason(e)});
  }
  text.file = std::move(copy);
  copy = platform::File{};
  text.size = copied;
}

}  // namespace keldy::driver
