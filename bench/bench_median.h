#pragma once

#include <algorithm>

namespace bench {

// The median of `values` (taken by copy and sorted here): the middle one, or
// the mean of the two in the middle; 0 when there are none.
template <typename Values>
double median(Values values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? double(values[n / 2]) : (double(values[n / 2 - 1]) + double(values[n / 2])) / 2;
}

} // namespace bench
