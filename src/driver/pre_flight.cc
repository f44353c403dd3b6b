#include "driver/pre_flight.h"

#include <cerrno>

#include "platform/host.h"
#include "run/failures.h"

namespace keldy::driver {

std::string six_times(std::uint64_t n) {
  __extension__ using Wide = unsigned __int128;
  Wide v = static_cast<Wide>(n) * 6;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

Text pre_flight(const std::string& infile, const std::string& outfile, Scratch& scratch,
                platform::System& sys) {
  // Where the worksheet goes, as the system's own walk of the path finds it: a path
  // that cannot be looked at could be the text itself. Its directory takes the work
  // directory and the unfinished worksheet, so the free space is measured there.
  const auto sheet = sys.locate(outfile);
  const int held = scratch.hold_directory(sheet ? sheet->path : outfile);
  std::uint64_t availspace = 0;
  if (held == 0) {
    const auto space = sys.free_space(scratch.directory());
    if (!space) stop(Failure::FreeSpaceQuery);
    availspace = *space;
  }
  // Descriptor 0 closed as keldy started holds /dev/null, which no text of the user's
  // is: a path that leads there is refused as `-` then is.
  if (infile != "-" && sys.leads_to_closed_standard_input(infile))
    stop(Failure::PreFlightOpen, {infile, platform::reason(EBADF)});
  // A FIFO is opened as a stream: its opening and its reads wait for its writer.
  auto in = infile == "-" ? sys.standard_input() : sys.open(infile, platform::Mode::ReadWaiting);
  if (!in) stop(Failure::PreFlightOpen, {infile, platform::reason(in.error())});
  Text opened{std::move(*in), false, availspace, 0};
  struct Closer {  // the text goes back closed unless the run may go on
    platform::System& sys;
    platform::File* file;
    ~Closer() {
      if (file != nullptr) (void)sys.close(*file);  // read only: nothing to lose
    }
  } closer{sys, &opened.file};
  // Its type and size from the descriptor that every reading uses.
  const auto text = sys.info(opened.file);
  if (!text) stop(Failure::Examine, {infile, platform::reason(text.error())});
  // A stream is copied once and the copy read as a file is; a regular file is read
  // itself (once, or twice where its rows are more than are kept), unless its size says
  // nothing of what it holds (0, or a page for a /sys file, whose bytes may change
  // between two readings). A directory or a block device (a disk) is neither. Standard
  // input is always read as a stream, from where it stands, a socket too (a parent may
  // hand one over); by name, a socket does not open.
  const bool sized = text->regular && text->size != 0 && !text->made_up;
  opened.stream = !text->directory && !text->block_device &&
                  (infile == "-" || text->stream || (text->regular && !sized));
  if (!opened.stream && !text->regular) stop(Failure::NotRegularFile, {infile});
  if (!opened.stream) opened.size = text->size;
  // What the worksheet's creation or the rename at the end would refuse is refused
  // now, before any work, with the stop that creating it gives.
  const auto refuse = [&](int e) {
    stop(Failure::WorksheetCreate, {outfile, platform::reason(e)});
  };
  if (outfile.empty()) refuse(ENOENT);
  const bool names_directory = platform::name_start(outfile) == outfile.size();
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
  // Its directory, held from here on, as the checks above found it.
  if (held != 0) refuse(held);
  // Whether the unfinished worksheet can be made there is known only by making it.
  if (const int e = scratch.probe_worksheet()) refuse(e);
  // A stream's size is known only as it is copied, where the same test is made.
  const std::uint64_t filesize = opened.stream ? 0 : text->size;
  if (short_of_space(filesize, availspace))
    stop(Failure::DiskSpace, {sys.directory_figure(scratch.directory()), six_times(filesize),
                              std::to_string(availspace)});
  closer.file = nullptr;
  return opened;
}

}  // namespace keldy::driver
