#include "platform/options.h"

#include <getopt.h>

#include <cstring>
#include <new>

namespace keldy::platform {
namespace {

// The table of long options, laid out in the bytes that hold it.
option* long_options(std::vector<char>& bytes) {
  return std::launder(reinterpret_cast<option*>(bytes.data()));
}

const OptionForm* by_id(std::span<const OptionForm> table, int id) {
  for (const OptionForm& o : table)
    if (o.id == id) return &o;
  return nullptr;
}

}  // namespace

OptionScan::OptionScan(std::span<const OptionForm> table, int argc, const char* const* argv)
    : table_(table), args_(argv, argv + argc) {
  for (std::string& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  // A leading ':' has a missing value reported apart from an unknown option.
  short_options_ = ":";
  for (const OptionForm& o : table) {
    if (o.short_name == 0) continue;
    short_options_ += o.short_name;
    if (o.takes_value) short_options_ += ':';
  }
  long_names_.reserve(table.size());
  for (const OptionForm& o : table) long_names_.emplace_back(o.long_name);
  long_table_.resize((table.size() + 1) * sizeof(option));
  for (std::size_t i = 0; i <= table.size(); ++i) {
    char* at = long_table_.data() + i * sizeof(option);
    if (i == table.size()) {
      new (at) option{nullptr, 0, nullptr, 0};
    } else {
      new (at) option{long_names_[i].c_str(),
                      table[i].takes_value ? required_argument : no_argument, nullptr, table[i].id};
    }
  }
  opterr = 0;  // the program words its errors, alike on every system
  optind = 0;  // a fresh scan, in glibc's way and the BSD one alike
}

OptionStep OptionScan::next() {
  const int argc = static_cast<int>(args_.size());
  const int got =
      getopt_long(argc, argv_.data(), short_options_.c_str(), long_options(long_table_), nullptr);
  OptionStep step;
  if (got == -1) return step;
  // The argument that the scan stood on: the one a long option's error is about.
  const std::string current = optind >= 1 && optind <= argc
                                  ? std::string(argv_[static_cast<std::size_t>(optind) - 1])
                                  : std::string();
  if (got == ':') {
    step.kind = OptionStep::Kind::Error;
    const OptionForm* o = by_id(table_, optopt);
    // The BSD scan of mingw-w64 reports a value given to a long option that takes none
    // here too.
    if (o != nullptr && !o->takes_value) {
      step.error = OptionError::NoValueAllowed;
      step.subject = "--" + std::string(o->long_name);
    } else if (current.rfind("--", 0) == 0 && o != nullptr) {
      step.error = OptionError::LongNeedsValue;
      step.subject = "--" + std::string(o->long_name);
    } else {
      step.error = OptionError::NeedsValue;
      step.subject = std::string(1, static_cast<char>(optopt));
    }
    return step;
  }
  if (got == '?') {
    step.kind = OptionStep::Kind::Error;
    if (optopt != 0) {
      // A known option reported as an error can only be a long one given a value.
      if (const OptionForm* o = by_id(table_, optopt); o != nullptr && !o->takes_value) {
        step.error = OptionError::NoValueAllowed;
        step.subject = "--" + std::string(o->long_name);
      } else {
        step.error = OptionError::Invalid;
        step.subject = std::string(1, static_cast<char>(optopt));
      }
      return step;
    }
    // A long option that is none: ambiguous when it begins several.
    const std::string body = current.size() > 2 ? current.substr(2) : std::string();
    const std::string name = body.substr(0, body.find('='));
    int begins = 0;
    for (const OptionForm& o : table_)
      if (o.long_name.substr(0, name.size()) == name) ++begins;
    step.error = begins > 1 ? OptionError::Ambiguous : OptionError::Unrecognized;
    step.subject = current;
    return step;
  }
  step.kind = OptionStep::Kind::Option;
  step.id = got;
  if (optarg != nullptr) step.value = optarg;
  return step;
}

std::vector<std::string> OptionScan::operands() const {
  std::vector<std::string> out;
  for (std::size_t i = static_cast<std::size_t>(optind); i + 1 < argv_.size(); ++i)
    out.emplace_back(argv_[i]);
  return out;
}

}  // namespace keldy::platform
