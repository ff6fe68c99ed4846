#pragma once

// doubleDescription: a double as the platform prints it.
//
// The shortest decimal text that reads back as the same number, with a
// fractional part always shown ("60.0", "2.5", "0.1"); exponent form when the
// magnitude exceeds 2^53 or falls below 0.0001 ("1e+16", "1e-05",
// "1.5e-07"); "inf", "-inf", "nan" for the non-finite values. Messages that
// print time-outs and identifiers built from sizes use it, so a peer written
// for the original platform reads the same text.

#include <string>

namespace platform::foundation {

std::string doubleDescription(double value);

} // namespace platform::foundation
