// The short form of a long number (see numbers/number_form.h), under the names the
// readings of the text use: the reading of numbers is written once, in numbers/.
#pragma once

#include "numbers/number_form.h"

namespace keldy::columns {

using numbers::kMaxNumberForm;
using numbers::number_form;
using numbers::NumberForm;

}  // namespace keldy::columns
