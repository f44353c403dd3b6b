#include "run/scratch.h"

#include <random>

#include "platform/host.h"
#include "platform/signals.h"
#include "run/failures.h"

namespace keldy {
namespace {

std::string directory_of(const std::string& path) {
  return path.substr(0, platform::name_start(path));  // "/" stays "/", "a/b" gives "a/"
}

std::string random_suffix() {
  static std::mt19937_64 gen{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(8, 'x');
  for (char& c : s) c = kChars[gen() % (sizeof kChars - 1)];
  return s;
}

}  // namespace

Scratch& scratch() {
  static Scratch owner;
  return owner;
}

void Scratch::make_work_directory(int last_column) {
  std::optional<std::string> made;
  {
    platform::SignalsHeld held;
    made = sys_->make_private_directory(".keldy-");
    if (made) {
      dir_ = *made;
      platform::register_work_directory(dir_, last_column);
    }
  }
  if (!made) stop(Failure::WorkDirectory, {sys_->last_error()});
}

std::string Scratch::in_work_directory(const std::string& name) const { return dir_ + "/" + name; }

void Scratch::remove_work_directory() {
  if (dir_.empty()) return;
  platform::SignalsHeld held;
  (void)sys_->remove_tree(dir_);  // nothing of the user's is in it
  platform::register_work_directory("", -1);
  dir_.clear();
}

std::optional<platform::File> Scratch::create_worksheet(const std::string& target) {
  target_ = sys_->resolve_links(target);
  const platform::FileInfo existing = sys_->info(target_);
  if (existing.directory) return std::nullopt;
  // The temporary name must fit where the worksheet's own name fits.
  const std::string base = target_.substr(directory_of(target_).size()).substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    platform::SignalsHeld held;
    std::string temp = directory_of(target_) + "." + base + ".keldy-" + random_suffix();
    platform::register_temporary_file(temp);
    auto file = sys_->open(temp, platform::Mode::Create);
    if (!file) {
      platform::register_temporary_file("");
      if (sys_->info(temp).exists) continue;  // a name taken by chance: draw again
      return std::nullopt;
    }
    temp_ = std::move(temp);
    if (existing.regular && !sys_->set_permissions(*file, existing.permissions)) {
      (void)sys_->close(*file);  // nothing written yet
      remove_all();
      return std::nullopt;
    }
    return file;
  }
  return std::nullopt;
}

bool Scratch::publish_worksheet() {
  platform::SignalsHeld held;
  if (!sys_->rename(temp_, target_)) return false;
  platform::register_temporary_file("");
  temp_.clear();
  return true;
}

void Scratch::remove_all() {
  if (!temp_.empty()) {
    platform::SignalsHeld held;
    (void)sys_->remove(temp_);
    platform::register_temporary_file("");
    temp_.clear();
  }
  remove_work_directory();
}

}  // namespace keldy
