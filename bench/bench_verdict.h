#pragma once

#include "bench_median.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

// Every benchmark ends with one line of this form, so a reader (or a script)
// finds the verdict in the same place and shape whatever was measured:
//   verdict: <what> <figure> <unit>, floor <floor> <unit>, ratio <r> x, target <limits>: met|missed
// where <limits> is "<= <t> x", "<= <l> <unit>" or both joined by "and".
// The verdict is given on every row that has a limit: it is "met" only when
// each of them is within all of its limits, and the line shows the row
// furthest from its limits (a row that misses, when one does), with the
// number of rows missed.
namespace bench {

constexpr double noLimit = std::numeric_limits<double>::infinity();

// One row of a report: a figure beside its floor over the rounds of a run.
struct Row
{
    std::string what;
    std::string unit = "ms";
    double figure = 0; // median of the rounds' figures
    double floor = 0;  // median of the rounds' floors
    double ratio = 0;  // median of the rounds' ratios, figure over floor of the same round
    double ratioLimit = noLimit; // the ratio at most this
    double limit = noLimit;      // the figure at most this, in `unit`

    // How far the row is from its limits: the larger of ratio over ratio
    // limit and figure over limit; above 1 when a limit is missed, infinite
    // when a figure is missing.
    double load() const
    {
        if (!std::isfinite(figure) || (ratioLimit < noLimit && !(floor > 0 && std::isfinite(ratio))))
            return noLimit;
        double worst = 0;
        if (ratioLimit < noLimit)
            worst = ratio / ratioLimit;
        if (limit < noLimit) {
            const double share = limit > 0 ? figure / limit : figure > 0 ? noLimit : 0;
            worst = std::max(worst, share);
        }
        return worst;
    }
    bool met() const { return load() <= 1; }

    // The limits as the verdict line and the rows print them.
    std::string target() const
    {
        char text[96] = "";
        if (ratioLimit < noLimit && limit < noLimit)
            std::snprintf(text, sizeof text, "<= %.2f x and <= %g %s", ratioLimit, limit, unit.c_str());
        else if (ratioLimit < noLimit)
            std::snprintf(text, sizeof text, "<= %.2f x", ratioLimit);
        else if (limit < noLimit)
            std::snprintf(text, sizeof text, "<= %g %s", limit, unit.c_str());
        else
            std::snprintf(text, sizeof text, "none");
        return text;
    }
    const char *mark() const { return met() ? "meets target" : "MISSES TARGET"; }
};

// The row of `figures` beside `floors`, taken round by round (figures[i]
// and floors[i] measured in the same round).
template <typename Figures, typename Floors>
Row row(const std::string &what, const Figures &figures, const Floors &floors,
        double ratioLimit, double limit = noLimit, const std::string &unit = "ms")
{
    Row r;
    r.what = what;
    r.unit = unit;
    r.ratioLimit = ratioLimit;
    r.limit = limit;
    std::vector<double> f(figures.begin(), figures.end());
    std::vector<double> b(floors.begin(), floors.end());
    std::vector<double> ratios;
    for (size_t i = 0; i < f.size() && i < b.size(); ++i)
        ratios.push_back(b[i] > 0 ? f[i] / b[i] : noLimit);
    r.figure = f.empty() ? noLimit : median(f);
    r.floor = median(b);
    r.ratio = ratios.empty() ? noLimit : median(ratios);
    return r;
}

// The rows a verdict is given on.
class Verdict
{
public:
    // Returns the row, to be printed with the figures the verdict takes.
    Row add(const Row &row)
    {
        rows.push_back(row);
        return row;
    }

    // Prints the verdict line; returns whether every row met its limits.
    bool print() const
    {
        if (rows.empty()) {
            std::printf("verdict: nothing measured: missed\n");
            std::fflush(stdout);
            return false;
        }
        const Row *worst = &rows.front();
        int missed = 0;
        for (const Row &r : rows) {
            if (!r.met())
                ++missed;
            if (r.load() > worst->load())
                worst = &r;
        }
        char count[48] = "";
        if (missed > 0)
            std::snprintf(count, sizeof count, " (%d of %d rows)", missed, int(rows.size()));
        std::printf("verdict: %s %.3f %s, floor %.3f %s, ratio %.2f x, target %s: %s%s\n",
                    worst->what.c_str(), worst->figure, worst->unit.c_str(), worst->floor,
                    worst->unit.c_str(), worst->ratio, worst->target().c_str(),
                    missed ? "missed" : "met", count);
        std::fflush(stdout);
        return missed == 0;
    }

private:
    std::vector<Row> rows;
};

} // namespace bench
