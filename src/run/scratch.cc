#include "run/scratch.h"

#include <cerrno>

#include "platform/host.h"
#include "platform/signals.h"
#include "run/failures.h"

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

void Scratch::make_work_directory(int last_column) {
  int error = 0;
  {
    platform::SignalsHeld held;
    auto made = sys_->make_private_directory(".keldy-");
    if (made) {
      dir_ = std::move(*made);
      last_column_ = last_column;
      platform::register_work_directory(dir_.name, last_column);
    } else {
      error = made.error();
    }
  }
  if (error != 0) stop(Failure::WorkDirectory, {platform::reason(error)});
}

std::string Scratch::in_work_directory(const std::string& name) const {
  return dir_.name + "/" + name;
}

void Scratch::remove_work_directory() {
  if (dir_.name.empty()) return;
  platform::SignalsHeld held;
  // The names are known, so nothing is listed: a directory that cannot be read
  // is still emptied. A column file never made is no failure.
  for (int i = 0; i <= last_column_; ++i) {
    const std::string name = column_file_name(i);
    if (const int e = sys_->remove_from(dir_, name); e != 0 && e != ENOENT)
      warn_not_removed(*sys_, in_work_directory(name), e);
  }
  if (const int e = sys_->remove_directory(dir_)) warn_not_removed(*sys_, dir_.name, e);
  platform::register_work_directory("", -1);
  dir_ = platform::File{};
  last_column_ = -1;
}

int Scratch::create_worksheet(const std::string& target) {
  auto place = sys_->locate(target);
  if (!place) return place.error();
  if (place->info.directory) return EISDIR;
  target_ = place->path;
  replacing_ = place->info.exists;
  final_permissions_ = replacing_ ? place->info.permissions : sys_->new_file_permissions();
  // The temporary name must fit where the worksheet's own name fits.
  const std::string base = target_.substr(directory_of(target_).size()).substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    platform::SignalsHeld held;
    std::string temp = directory_of(target_) + "." + base + ".keldy-" +
                       random_suffix(names_ ? *names_ : names_.emplace(std::random_device{}()));
    platform::register_temporary_file(temp);
    auto file = sys_->open(temp, platform::Mode::Create);
    if (file) {
      sheet_ = std::move(*file);
      return 0;
    }
    platform::register_temporary_file("");
    if (file.error() != EEXIST) return file.error();  // else a name taken by chance
  }
  return EEXIST;
}

void Scratch::publish_worksheet() {
  platform::SignalsHeld held;
  // Its final mode only now: until the rename, no one else may open it.
  if (const int e = sys_->set_permissions(sheet_, final_permissions_))
    stop(Failure::SyncWorksheet, {platform::reason(e)});
  // A worksheet that takes an old one's place must be on the disk before the rename,
  // or a power cut could leave neither; a new one risks nothing of the user's.
  if (replacing_)
    if (const int e = sys_->sync(sheet_)) stop(Failure::SyncWorksheet, {platform::reason(e)});
  if (const int e = sys_->close(sheet_)) stop(Failure::SyncWorksheet, {platform::reason(e)});
  if (const int e = sys_->rename(sheet_.name, target_))
    stop(Failure::Publish, {target_, platform::reason(e)});
  platform::register_temporary_file("");
  sheet_ = platform::File{};
  // The rename is done: should the directory not reach the disk, a power cut leaves
  // the old worksheet whole, which is all that the sync is for.
  if (replacing_) (void)sys_->sync_directory(directory_of(target_));
}

void Scratch::remove_worksheet() {
  if (sheet_.name.empty()) return;
  platform::SignalsHeld held;
  if (sheet_.fd >= 0) (void)sys_->close(sheet_);  // being removed: nothing to keep
  if (const int e = sys_->remove(sheet_.name); e != 0 && e != ENOENT)
    warn_not_removed(*sys_, sheet_.name, e);
  platform::register_temporary_file("");
  sheet_ = platform::File{};
}

void Scratch::remove_all() {
  remove_worksheet();
  remove_work_directory();
}

}  // namespace keldy
