#include "run/scratch.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <span>
#include <vector>

#include "console/console.h"
#include "platform/host.h"
#include "platform/signals.h"
#include "run/failures.h"
#include "run/notices.h"

namespace keldy {
namespace {

std::string directory_of(const std::string& path) {
  return path.substr(0, platform::name_start(path));  // "/" stays "/", "a/b" gives "a/"
}

std::string random_suffix(std::mt19937_64& gen) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(8, 'x');
  for (char& c : s) c = kChars[gen() % (sizeof kChars - 1)];
  return s;
}

}  // namespace

std::string column_file_name(int n) { return std::to_string(n) + ".TMP"; }

std::string temporary_worksheet_name(const std::string& target, const std::string& suffix,
                                     const std::string& kind) {
  // The temporary name must fit where the worksheet's own name fits.
  const std::string dir = directory_of(target);
  return dir + "." + target.substr(dir.size()).substr(0, 200) + "." + kind + "-" + suffix;
}

Scratch::~Scratch() {
  if (old_file_.fd >= 0) (void)sys_->close(old_file_);  // not written yet: only locked
  if (parent_.fd >= 0) (void)sys_->close(parent_);      // a directory, only held
}

int Scratch::hold_directory(const std::string& target) {
  const std::string dir = directory_of(target);
  auto held = sys_->open_directory(dir);
  if (!held) return held.error();
  if (parent_.fd >= 0) (void)sys_->close(parent_);  // held before: only held
  parent_ = std::move(*held);
  target_ = target;
  target_name_ = target.substr(dir.size());
  return 0;
}

void Scratch::make_work_directory() {
  // A stage run alone, as the tests run one, works in the current directory.
  if (parent_.fd < 0 && parent_.name.empty())
    if (const int e = hold_directory("")) stop(Failure::WorkDirectory, {platform::reason(e)});
  int error = 0;
  {
    platform::SignalsHeld held;
    auto made = sys_->make_private_directory(parent_, ".keldy-");
    if (made) {
      dir_ = std::move(*made);
      dir_name_ = dir_.name.substr(parent_.name.size());
      if (!dir_name_.empty() && (dir_name_.front() == '/' || dir_name_.front() == '\\'))
        dir_name_.erase(0, 1);
      last_column_ = -1;
      platform::register_work_directory(parent_, dir_name_, dir_, last_column_);
    } else {
      error = made.error();
    }
  }
  if (error != 0) stop(Failure::WorkDirectory, {platform::reason(error)});
}

void Scratch::expect_columns(int last_column) {
  platform::SignalsHeld held;
  last_column_ = last_column;
  platform::register_work_directory(parent_, dir_name_, dir_, last_column_);
}

std::string Scratch::in_work_directory(const std::string& name) const {
  return platform::path_in(dir_, name);
}

platform::Result<platform::File> Scratch::open_in_work_directory(const std::string& name,
                                                                 platform::Mode mode) {
  return sys_->open_in(dir_, name, mode);
}

void Scratch::remove_column_files() {
  if (dir_.name.empty()) return;
  platform::SignalsHeld held;
  // The names are known, so nothing is listed: a directory that cannot be read
  // is still emptied. A column file never made is no failure.
  for (int i = 0; i <= last_column_; ++i) {
    const std::string name = column_file_name(i);
    if (const int e = sys_->remove_from(dir_, name); e != 0 && e != ENOENT)
      warn_not_removed(*sys_, in_work_directory(name), e);
  }
}

void Scratch::remove_work_directory() {
  if (dir_.name.empty()) return;
  platform::SignalsHeld held;
  remove_column_files();
  if (const int e = sys_->remove_from(dir_, platform::kTextCopy); e != 0 && e != ENOENT)
    warn_not_removed(*sys_, in_work_directory(platform::kTextCopy), e);
  // Made where it is removed, so a directory gone from there is a loss to tell of.
  if (const int e = sys_->remove_directory(parent_, dir_name_, dir_))
    warn_not_removed(*sys_, dir_.name, e);
  platform::register_work_directory(parent_, "", dir_, -1);
  dir_ = platform::File{};
  dir_name_.clear();
  last_column_ = -1;
}

int Scratch::create_worksheet(const std::string& target) {
  given_ = target;
  // A stage run alone, as the tests run one, finds the worksheet's directory itself.
  if (parent_.fd < 0 && parent_.name.empty()) {
    auto place = sys_->locate(target);
    if (!place) return place.error();
    if (const int e = hold_directory(place->path)) return e;
  }
  auto there = sys_->info_in(parent_, target_name_);
  if (!there) return there.error();
  if (there->directory) return EISDIR;
  replacing_ = there->exists;
  old_ = *there;
  in_place_ = replacing_ && (old_.links > 1 || !sys_->may_rename_over(target_, old_));
  // Never a set-ID or sticky bit on a file keldy writes.
  final_permissions_ = replacing_ ? old_.permissions & 0777u : sys_->new_file_permissions();
  return create_temporary("keldy");
}

int Scratch::create_temporary(const std::string& kind) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    platform::SignalsHeld held;
    std::string temp = temporary_worksheet_name(
        target_name_, random_suffix(names_ ? *names_ : names_.emplace(std::random_device{}())),
        kind);
    platform::register_temporary_file(parent_, temp);
    auto file = sys_->open_in(parent_, temp, platform::Mode::Create);
    if (file) {
      sheet_ = std::move(*file);
      sheet_name_ = std::move(temp);
      return 0;
    }
    platform::register_temporary_file(parent_, "");
    if (file.error() != EEXIST) return file.error();  // else a name taken by chance
  }
  return EEXIST;
}

int Scratch::probe_worksheet() {
  // Permission bits alone do not tell: root passes them everywhere, and a file system
  // such as /proc refuses new files whatever they say. The probe's name is as long as
  // the unfinished worksheet's, and apart from it, so that neither is taken for the other.
  if (const int e = create_temporary("probe")) return e;
  // A directory that keeps what is made in it (append-only) would keep the run's
  // temporary files too, and refuse the rename.
  const int e = remove_worksheet();
  return e == ENOENT ? 0 : e;
}

void Scratch::prepare_publish(const std::string& shown) {
  prepared_ = true;
  if (!replacing_) {
    // Its final mode only now: until the rename, no one else may open it.
    if (const int e = sys_->set_permissions(sheet_, final_permissions_);
        e != 0 && !platform::permissions_not_kept(e))
      stop(Failure::SyncWorksheet, {given_, platform::reason(e)});
    return;
  }
  if (!in_place_ && !give_identity()) in_place_ = true;
  if (in_place_) take_turn(shown);
}

// The old file's owner, mode and extended attributes onto the new one, in that order:
// giving an owner may clear mode bits and attributes. False where an attribute cannot
// be read or given: the new file could then give someone more than the old one did,
// and the old one is written in place instead, keeping its own.
bool Scratch::give_identity() {
  const auto fail = [this](int e) { stop(Failure::SyncWorksheet, {given_, platform::reason(e)}); };
  // Where this user may not give the owner, the worksheet is the user's, as any
  // editor's new copy would be.
  if (const int e = sys_->set_owner(sheet_, old_);
      e != 0 && e != EINVAL && !platform::permissions_not_kept(e))
    fail(e);
  auto attributes = sys_->attributes_in(parent_, target_name_);
  // An old file removed during the run has nothing left to keep: the rename puts the
  // worksheet under its name all the same.
  if (!attributes && attributes.error() == ENOENT) attributes = std::vector<platform::Attribute>{};
  if (!attributes) return false;
  // What cp --preserve=all leaves: a capability would let the worksheet grant more than
  // its mode, and trusted.* is for the system's own use.
  std::erase_if(*attributes, [](const platform::Attribute& a) {
    return a.name == "security.capability" || a.name.starts_with("trusted.");
  });
  static const std::string kAccessAcl = "system.posix_acl_access";
  const bool acl = std::any_of(attributes->begin(), attributes->end(),
                               [](const platform::Attribute& a) { return a.name == kAccessAcl; });
  // An ACL the directory's default ACL gave the new file is none of the old file's.
  if (!acl && sys_->remove_attribute(sheet_, kAccessAcl) != 0) return false;
  // The group bits of a file with an ACL are its mask, not the owning group's: until
  // the ACL is given, they stay clear.
  if (const int e = sys_->set_permissions(sheet_, final_permissions_ & (acl ? ~070u : ~0u));
      e != 0 && !platform::permissions_not_kept(e))
    fail(e);
  return std::all_of(attributes->begin(), attributes->end(), [&](const platform::Attribute& a) {
    return sys_->set_attribute(sheet_, a) == 0;
  });
}

// Runs that would write one file in place take turns, so that it ends as exactly one
// run's worksheet: the old file is locked from before its room is reserved until the
// copy is cut and synced and the file closed. The lock is waited for before the
// signals are held, so a run that waits can still be ended, its files removed. The
// rename path needs none: a rename puts a complete file under the name in one step, so
// runs that rename at once leave the last one's worksheet, whole, and no run writes
// into a file that another run writes.
void Scratch::take_turn(const std::string& shown) {
  bool said = false;
  for (;;) {
    auto opened = sys_->open_in(parent_, target_name_, platform::Mode::Rewrite);
    if (!opened) stop(Failure::SyncWorksheet, {given_, platform::reason(opened.error())});
    old_file_ = std::move(*opened);
    int e = sys_->lock(old_file_, false);
    if (e == EWOULDBLOCK) {
      if (!said) to_stderr(*sys_, filled(notice(Notice::WaitingForWriter), {shown}));
      said = true;
      e = sys_->lock(old_file_, true);
    }
    // A file system that keeps no locks cannot make runs take turns: the file is
    // written over as it always was.
    if (e != 0) return;
    // The program that held the lock may have put another file under the name (as an
    // editor saves, by a rename): the worksheet goes to that one, not to a file that
    // no name leads to any more.
    const auto held = sys_->info(old_file_);
    const auto named = sys_->info_in(parent_, target_name_);
    if (!held || !named || (named->device == held->device && named->inode == held->inode)) return;
    (void)sys_->close(old_file_);  // not written: only locked
  }
}

void Scratch::publish_worksheet() {
  if (!prepared_) prepare_publish(target_);
  platform::SignalsHeld held;
  if (in_place_) {
    write_in_place();
    return;
  }
  // A worksheet that takes an old one's place must be on the disk before the rename,
  // or a power cut could leave neither; a new one risks nothing of the user's.
  if (replacing_)
    if (const int e = sys_->sync(sheet_))
      stop(Failure::SyncWorksheet, {given_, platform::reason(e)});
  if (const int e = sys_->close(sheet_))
    stop(Failure::SyncWorksheet, {given_, platform::reason(e)});
  if (const int e = sys_->rename_in(parent_, sheet_name_, target_name_))
    stop(Failure::Publish, {target_, platform::reason(e)});
  platform::register_temporary_file(parent_, "");
  sheet_ = platform::File{};
  sheet_name_.clear();
  // The rename is done: should the directory not reach the disk, a power cut leaves
  // the old worksheet whole, which is all that the sync is for.
  if (replacing_) (void)sys_->sync_directory(parent_);
}

// The one stretch in which the old worksheet can be damaged: an I/O error, SIGKILL or a
// power cut in the middle of the copy. Everything that can fail without harm fails
// before it: the worksheet is complete and on the disk, the copy's buffer is had, and
// the room for it is reserved.
void Scratch::write_in_place() {
  const auto fail = [this](int e) { stop(Failure::SyncWorksheet, {given_, platform::reason(e)}); };
  if (const int e = sys_->sync(sheet_)) fail(e);
  const auto made = sys_->info(sheet_);
  if (!made) fail(made.error());
  const std::uint64_t size = made->size;
  if (const int e = sys_->close(sheet_)) fail(e);
  auto opened = sys_->open_in(parent_, sheet_name_, platform::Mode::Read);
  if (!opened) fail(opened.error());
  platform::File from = std::move(*opened);
  platform::File& to = old_file_;  // open and locked since prepare_publish()
  const auto give_up = [&](int e) {
    (void)sys_->close(from);  // only read
    (void)sys_->close(to);    // its bytes as they were, or the stop says why not
    fail(e);
  };
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(1u << 16);
  } catch (const std::bad_alloc&) {
    give_up(ENOMEM);
  }
  // As the run before this one left it.
  const auto was = sys_->info(to);
  if (!was) give_up(was.error());
  // Where the file system cannot reserve, the C library does it by writing a zero
  // byte into each block past the end and into each of the file's own blocks that it
  // finds zero: none of the old worksheet's bytes changes. What it added goes again.
  if (const int e = sys_->reserve(to, size)) {
    (void)sys_->resize(to, was->size);
    give_up(e);
  }
  // From here on the run ends with the worksheet complete.
  platform::hold_signals();
  if ((was->permissions & 07000u) != 0)
    if (const int e = sys_->set_permissions(to, was->permissions & 0777u);
        e != 0 && !platform::permissions_not_kept(e)) {
      (void)sys_->resize(to, was->size);  // no byte copied yet: the reservation goes
      give_up(e);
    }
  for (;;) {
    const auto got = sys_->read(from, buffer);
    if (!got) give_up(got.error());
    if (*got == 0) break;
    if (const int e = sys_->write(to, std::span(buffer.data(), *got))) give_up(e);
  }
  // Cut before the sync, so that the disk holds the new size with the new bytes and no
  // old tail after the end record survives a power cut.
  if (const int e = sys_->resize(to, size)) give_up(e);
  if (const int e = sys_->sync(to)) give_up(e);
  (void)sys_->close(from);  // only read
  // Closing it ends the lock: the next run's turn.
  if (const int e = sys_->close(to)) fail(e);
  // Made where it is removed: gone from there, it is a loss to tell of.
  if (const int e = sys_->remove_from(parent_, sheet_name_))
    warn_not_removed(*sys_, sheet_.name, e);
  platform::register_temporary_file(parent_, "");
  sheet_ = platform::File{};
  sheet_name_.clear();
}

int Scratch::remove_worksheet() {
  if (sheet_.name.empty()) return 0;
  platform::SignalsHeld held;
  if (sheet_.fd >= 0) (void)sys_->close(sheet_);  // being removed: nothing to keep
  // Made where it is removed: gone from there, it is a loss to tell of.
  const int e = sys_->remove_from(parent_, sheet_name_);
  if (e != 0) warn_not_removed(*sys_, sheet_.name, e);
  platform::register_temporary_file(parent_, "");
  sheet_ = platform::File{};
  sheet_name_.clear();
  return e;
}

void Scratch::remove_all() {
  if (old_file_.fd >= 0) (void)sys_->close(old_file_);  // not written yet: only locked
  // What cannot be removed is warned of: nothing more to do about it.
  (void)remove_worksheet();
  remove_work_directory();
}

}  // namespace keldy
