#include "driver/pre_flight.h"

#include <cerrno>

#include "platform/host.h"
#include "run/failures.h"
#include "run/scratch.h"

namespace keldy::driver {
namespace {

__extension__ using Wide = unsigned __int128;

// 6 x `n` in decimal, exact for any size of text: it may exceed 64 bits.
std::string six_times(std::uint64_t n) {
  Wide v = static_cast<Wide>(n) * 6;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

}  // namespace

void pre_flight(const std::string& infile, const std::string& outfile, platform::System& sys) {
  const auto availspace = sys.free_space();
  if (!availspace) stop(Failure::FreeSpaceQuery);
  auto in = sys.open(infile, platform::Mode::Read);
  if (!in) stop(Failure::PreFlightOpen);
  const auto text = sys.info(*in);
  (void)sys.close(*in);  // read only: nothing to lose
  if (!text) stop(Failure::Examine, {infile, platform::reason(text.error())});
  // The text is read twice, so it must be a file that reads the same both times.
  if (!text->regular) stop(Failure::NotRegularFile, {infile});
  // What the worksheet's creation or the rename at the end would refuse is refused
  // now, before any work, with the stop that creating it gives.
  const auto refuse = [](int e) { stop(Failure::WorksheetCreate, {platform::reason(e)}); };
  if (outfile.empty()) refuse(ENOENT);
  const bool names_directory = platform::name_start(outfile) == outfile.size();
  // Where the worksheet goes, as the system's own walk of the path finds it: a path
  // that cannot be looked at could be the text itself.
  const auto sheet = sys.locate(outfile);
  if (!sheet && names_directory && sheet.error() == ENOTDIR) refuse(ENOTDIR);
  if (!sheet) stop(Failure::Examine, {outfile, platform::reason(sheet.error())});
  const platform::FileInfo& there = sheet->info;
  if (there.exists && there.device == text->device && there.inode == text->inode)
    stop(Failure::SameFile, {outfile});
  // A worksheet takes the place of what was at its path: never of a device or a FIFO.
  if (there.exists && !there.regular && !there.directory)
    stop(Failure::NotRegularWorksheet, {outfile});
  if (names_directory || there.directory) refuse(EISDIR);
  // The unfinished worksheet is made beside the worksheet, under a longer name.
  if (const int e = sys.check_creatable(temporary_worksheet_name(sheet->path, "XXXXXXXX")))
    refuse(e);
  // A worksheet the user may not write is refused as opening it for writing would be;
  // root may write it, and replaces it.
  if (there.regular)
    if (const int e = sys.check_writable(sheet->path)) refuse(e);
  const std::uint64_t filesize = text->size;
  if (short_of_space(filesize, *availspace))
    stop(Failure::DiskSpace,
         {sys.current_directory(), six_times(filesize), std::to_string(*availspace)});
}

}  // namespace keldy::driver
