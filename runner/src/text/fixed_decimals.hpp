#pragma once
// printf's "%.Nf" for the times and figures of the reports, without the C
// library's floating-point printing: mapping and faulting in its code was a
// measurable share of a short run's start for the summary line alone.

#include <string>

namespace scenario {

// What snprintf writes for `value` with "%0{zero_width}.{decimals}f" (no
// width when it is 0) in the "C" locale, byte for byte, whatever the
// thread's locale. Worked out from the double's bits for finite values from
// +0 below 2^53, up to nine decimals, in the usual rounding mode; anything
// else is left to snprintf itself.
std::string fixed_decimals(double value, int decimals, int zero_width = 0);

}  // namespace scenario
