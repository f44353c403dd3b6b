// Command-line options by getopt_long's rules, on both systems: short and long forms,
// `--name=value` and `--name value`, bundled short options, unambiguous prefixes of
// long options, options after the operands, and `--` to end them. The library prints
// nothing: each error comes back as data for the program to word.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldy::platform {

/// One option a program takes.
struct OptionForm {
  std::string_view long_name;  ///< without the leading "--"
  char short_name;             ///< 0 when it has none
  bool takes_value;
  int id;  ///< what the scan reports it as: its short letter, or 256 and up for a long one alone
};

/// What is wrong with a command line, as getopt_long finds it.
enum class OptionError {
  None,
  Unrecognized,    ///< a long option that matches none: `subject` is the argument as given
  Ambiguous,       ///< a prefix of several long options: `subject` as given
  Invalid,         ///< a short option that is none: `subject` is its letter
  NeedsValue,      ///< a short option without its value: `subject` is its letter
  LongNeedsValue,  ///< a long option without its value: `subject` is "--" and its name
  NoValueAllowed,  ///< a long option that takes none given one: `subject` "--" and its name
};

/// One step of the scan.
struct OptionStep {
  enum class Kind { Option, Error, End } kind = Kind::End;
  int id = 0;         ///< the option's, for Kind::Option
  std::string value;  ///< its value, when it takes one
  OptionError error = OptionError::None;
  std::string subject;  ///< for Kind::Error, see OptionError
};

/// Scans argv[1..argc) for the options of `table` one at a time, in order.
class OptionScan {
 public:
  /// The scan's state is the C library's own: one scan at a time in a process.
  OptionScan(std::span<const OptionForm> table, int argc, const char* const* argv);
  OptionScan(const OptionScan&) = delete;
  OptionScan& operator=(const OptionScan&) = delete;
  /// The next option, error, or the end of the options.
  OptionStep next();
  /// After next() gave End: the operands, in their order.
  std::vector<std::string> operands() const;

 private:
  std::span<const OptionForm> table_;
  std::vector<std::string> args_;  // owned copies that getopt may reorder
  std::vector<char*> argv_;
  std::string short_options_;
  std::vector<std::string> long_names_;
  std::vector<char> long_table_;  // struct option[], kept as bytes outside the header
};

}  // namespace keldy::platform
