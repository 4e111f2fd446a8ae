#pragma once

#include <cstdio>

// Every benchmark ends with one line of this form, so a reader (or a script)
// finds the verdict in the same place and shape whatever was measured:
//   verdict: <what> <figure> <unit>, floor <floor> <unit>, ratio <r> x, target <= <t> x: met|missed
// A benchmark with several rows prints its worst row here. Returns whether
// the target was met.
namespace bench {

inline bool printVerdict(const char *what, double figure, double floor, const char *unit,
                         double target)
{
    const double ratio = floor > 0 ? figure / floor : 0.0;
    const bool met = floor > 0 && ratio <= target;
    std::printf("verdict: %s %.3f %s, floor %.3f %s, ratio %.2f x, target <= %.2f x: %s\n", what,
                figure, unit, floor, unit, ratio, target, met ? "met" : "missed");
    std::fflush(stdout);
    return met;
}

} // namespace bench
