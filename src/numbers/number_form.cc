#include "numbers/number_form.h"

#include <algorithm>
#include <charconv>

#include "numbers/reading.h"

namespace keldy::numbers {
namespace {

// The digits of a long number's short form: a double has no finite value at 10^309 and
// above, so 310 digits before the full stop keep one beyond its range. After it, every
// value halfway between two doubles has at most 1,075 digits: digits past the 1,100th
// decide no rounding, only whether one of them is not zero, which a 1 after the 1,100th
// stands for.
constexpr std::size_t kWholeDigits = 310, kFractionDigits = 1100;
static_assert(kMaxNumberForm == 1 + kWholeDigits + 1 + kFractionDigits + 1);

// True when `form`, a short form, is within a double's range.
bool within_range(std::string_view form) {
  if (!form.empty() && form.front() == '-') form.remove_prefix(1);
  double value = 0;
  const auto r =
      std::from_chars(form.data(), form.data() + form.size(), value, std::chars_format::fixed);
  // Leading zeros are not in the form: a digit before the full stop other than a lone
  // zero is a value too large; a lone zero, or a full stop first, one too small.
  return r.ec != std::errc::result_out_of_range || form.front() == '0' || form.front() == '.';
}

}  // namespace

void NumberForm::reset() {
  part_ = Part::Space;
  dead_ = digit_ = zero_ = sticky_ = false;
  whole_digits_ = fraction_digits_ = 0;
  at_ = 0;
  gap_ = ~std::uint64_t{0};
  form_.clear();
  form_.reserve(kMaxNumberForm);
}

void NumberForm::add(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n && !dead_; ++i, ++at_) {
    const char c = bytes[i];
    if (gap_ != ~std::uint64_t{0}) {
      // After a space that follows the number only spaces may come, and only those that
      // turn out to lie past the cell's end.
      dead_ = c != ' ';
      continue;
    }
    if (part_ == Part::Space) {
      if (is_space(static_cast<unsigned char>(c))) continue;
      if (c == '+' || c == '-') {
        if (c == '-') form_ += '-';
        part_ = Part::Sign;
        continue;
      }
      part_ = Part::Sign;  // a digit or a full stop: read below
    }
    if (is_digit(static_cast<unsigned char>(c))) {
      // The digits from here to the next byte that is none, at once.
      std::size_t end = i + 1;
      while (end < n && is_digit(static_cast<unsigned char>(bytes[end]))) ++end;
      std::string_view digits(bytes + i, end - i);
      digit_ = true;
      if (part_ == Part::Fraction) {
        const std::size_t kept = std::min(digits.size(), kFractionDigits - fraction_digits_);
        form_.append(digits.substr(0, kept));
        fraction_digits_ += kept;
        sticky_ = sticky_ || digits.find_first_not_of('0', kept) != std::string_view::npos;
      } else {
        part_ = Part::Whole;
        if (whole_digits_ == 0) {  // leading zeros are no part of the form
          const std::size_t zeros = std::min(digits.find_first_not_of('0'), digits.size());
          zero_ = zero_ || zeros > 0;
          digits.remove_prefix(zeros);
        }
        const std::size_t kept = std::min(digits.size(), kWholeDigits - whole_digits_);
        form_.append(digits.substr(0, kept));
        whole_digits_ += kept;
      }
      at_ += end - 1 - i;  // the loop counts the last
      i = end - 1;
    } else if (c == '.' && part_ != Part::Fraction) {
      if (whole_digits_ == 0 && zero_) form_ += '0';
      form_ += '.';
      part_ = Part::Fraction;
    } else if (c == ' ') {
      gap_ = at_;
    } else {
      dead_ = true;
    }
  }
}

std::string_view NumberForm::finish(std::uint64_t cell_size) {
  if (dead_ || !digit_ || gap_ < cell_size) return {};
  if (part_ == Part::Whole && whole_digits_ == 0) form_ += '0';
  if (sticky_) form_ += '1';
  return form_;
}

std::string_view NumberForm::finite_form(std::uint64_t size) {
  const std::string_view form = finish(size);
  return form.empty() || within_range(form) ? form : std::string_view();
}

std::string number_form(std::string_view cell) {
  NumberForm form;
  form.reset();
  form.add(cell.data(), cell.size());
  return std::string(form.finish(cell.size()));
}

}  // namespace keldy::numbers
