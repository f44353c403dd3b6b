// The short form of a number written out at any length: what the field modes and the
// word scan keep of a cell or a word too long to hold, so that the cell pass still
// reads its whole value. It reads the grammar of the value readings (reading.h), a
// byte at a time as the bytes come, with the same classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace keldy::numbers {

/// The longest short form of a number (see NumberForm).
inline constexpr std::size_t kMaxNumberForm = 1 + 310 + 1 + 1101;

/// Builds the short form of a number from its bytes in order, any number of them at a
/// time, in at most kMaxNumberForm bytes.
///
/// When the value reading of the typing takes the whole of the bytes (white space, one
/// sign, digits with at most one full stop, a digit among them), the form is the same
/// number, which the same reading reads as the same double, or as a number beyond a
/// double's range where the bytes are one: a minus if they have one, the digits before
/// the full stop without their leading zeros (one zero where all are zeros, at most 310
/// digits), then the full stop where they have one and the digits after it, at most
/// 1,100 of them and a 1 after those where a digit beyond is not zero. Spaces may follow
/// the number where they lie past the end that finish() is given (a field's spaces at
/// its end).
class NumberForm {
 public:
  void reset();
  void add(const char* bytes, std::size_t n);
  /// The form, or empty when the first `size` bytes added are no number.
  std::string_view finish(std::uint64_t size);
  /// As finish(), but empty also when the number is beyond a double's range; a value
  /// too small for a double is 0 to the cell pass, and so within range.
  std::string_view finite_form(std::uint64_t size);

 private:
  enum class Part { Space, Sign, Whole, Fraction };
  Part part_ = Part::Space;
  bool dead_ = false, digit_ = false, zero_ = false, sticky_ = false;
  std::size_t whole_digits_ = 0, fraction_digits_ = 0;
  std::uint64_t at_ = 0;                   // bytes added
  std::uint64_t gap_ = ~std::uint64_t{0};  // the first space after the number began
  std::string form_;
};

/// The short form of the number that `cell` reads as whole; empty when it reads as none.
std::string number_form(std::string_view cell);

}  // namespace keldy::numbers
