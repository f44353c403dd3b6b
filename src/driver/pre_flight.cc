#include "driver/pre_flight.h"

#include "run/failures.h"

namespace keldy::driver {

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
  // Where the worksheet goes, as the system's own walk of the path finds it: a path
  // that cannot be looked at could be the text itself.
  const auto sheet = sys.locate(outfile);
  if (!sheet) stop(Failure::Examine, {outfile, platform::reason(sheet.error())});
  const platform::FileInfo& there = sheet->info;
  if (there.exists && there.device == text->device && there.inode == text->inode)
    stop(Failure::SameFile, {outfile});
  // A worksheet takes the place of what was at its path: never of a device or a FIFO.
  // (A directory fails as the worksheet is created.)
  if (there.exists && !there.regular && !there.directory)
    stop(Failure::NotRegularWorksheet, {outfile});
  // A worksheet the user may not write is refused as opening it for writing would be,
  // before any work; root may write it, and replaces it.
  if (there.regular)
    if (const int e = sys.check_writable(sheet->path))
      stop(Failure::WorksheetCreate, {platform::reason(e)});
  const std::uint64_t filesize = text->size;
  if (short_of_space(filesize, *availspace))
    stop(Failure::DiskSpace,
         {sys.current_directory(), std::to_string(6 * filesize), std::to_string(*availspace)});
}

}  // namespace keldy::driver
