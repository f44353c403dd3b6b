#include "driver/pre_flight.h"

#include "run/failures.h"

namespace keldy::driver {

void pre_flight(const std::string& infile, const std::string& outfile, platform::System& sys) {
  const auto availspace = sys.free_space();
  if (!availspace) stop(Failure::FreeSpaceQuery);
  auto in = sys.open(infile, platform::Mode::Read);
  if (!in) stop(Failure::PreFlightOpen);
  const platform::FileInfo text = sys.info(*in);
  (void)sys.close(*in);  // read only: nothing to lose
  // The text is read twice, so it must be a file that reads the same both times.
  if (!text.regular) stop(Failure::NotRegularFile, {infile});
  const platform::FileInfo sheet = sys.info(outfile);
  if (sheet.exists && sheet.device == text.device && sheet.inode == text.inode)
    stop(Failure::SameFile, {outfile});
  // A worksheet takes the place of what was at its path: never of a device or a FIFO.
  // (A directory fails as the worksheet is created.)
  if (sheet.exists && !sheet.regular && !sheet.directory)
    stop(Failure::NotRegularWorksheet, {outfile});
  const std::uint64_t filesize = text.size;
  if (short_of_space(filesize, *availspace))
    stop(Failure::DiskSpace,
         {sys.current_directory(), std::to_string(6 * filesize), std::to_string(*availspace)});
}

}  // namespace keldy::driver
