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
//   verdict: <what> median <figure> <unit>, median floor <floor> <unit>, median ratio <r> x,
//            target <limits>: met|missed
// where <limits> is "<= <t> x", "<= <l> <unit>" or both joined by "and".
// The verdict is given on every row that has a limit: it is "met" only when
// each of them is within all of its limits, and the line shows the row
// furthest from its limits (a row that misses, when one does), with the
// number of rows missed. The three numbers are the medians over the rounds:
// of the figures, of the floors, and of the rounds' own ratios (figure over
// floor of the same round), so the ratio need not equal figure over floor.
// A row without a figure, or whose run did not do the work it measures,
// reads "verdict: <what>: no figure (<reason>), target <limits>: missed".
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
    // Why the row has no figure (empty when it has one): a round measured
    // nothing, or its run did not do its work. Such a row misses.
    std::string missing;

    // Marks the row as without a figure unless `done`; the first reason
    // given stays.
    void require(bool done, const std::string &reason)
    {
        if (!done && missing.empty())
            missing = reason;
    }

    // Marks the row as without a figure unless every round did the work it
    // measures: `done[i]` is how much of it round i did (negative when the
    // round could not start at all), at least `needed` for a round that
    // counts; `what` names the work ("lines read"). A figure taken while
    // nothing happened (a flood that never came, a supply that never
    // started) is no figure.
    template <typename Done>
    void requireEach(const Done &done, double needed, const std::string &what)
    {
        require(!done.empty(), "no round measured");
        int round = 0;
        for (const double amount : done) {
            ++round;
            char text[160] = "";
            if (amount < 0)
                std::snprintf(text, sizeof text, "round %d could not start", round);
            else
                std::snprintf(text, sizeof text, "round %d: %.0f %s, at least %.0f", round, amount,
                              what.c_str(), needed);
            require(amount >= needed, text);
        }
    }

    // How far the row is from its limits: the larger of ratio over ratio
    // limit and figure over limit; above 1 when a limit is missed, infinite
    // when a figure is missing.
    double load() const
    {
        if (!noFigure().empty())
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

    // Why the row has no figure to judge; empty when it has one.
    std::string noFigure() const
    {
        if (!missing.empty())
            return missing;
        if (!std::isfinite(figure) || figure < 0)
            return "no figure";
        if (ratioLimit < noLimit && !(floor > 0 && std::isfinite(ratio)))
            return "no floor";
        return std::string();
    }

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

// `value` with at least `decimals` decimals and as many more (up to 9) as it
// takes to print it apart from `other`: a ratio of 1.104 beside a limit of
// 1.10 prints as 1.104, never as the limit itself.
inline std::string apart(double value, double other, int decimals = 2)
{
    char text[64] = "";
    char otherText[64] = "";
    for (int d = decimals; d <= 9; ++d) {
        std::snprintf(text, sizeof text, "%.*f", d, value);
        std::snprintf(otherText, sizeof otherText, "%.*f", d, other);
        if (value == other || !std::isfinite(other) || std::string(text) != otherText)
            break;
    }
    return text;
}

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
    // A round without a figure (a run that could not be set up reports a
    // negative or infinite one) leaves the row without one: a median over
    // the other rounds would hide it.
    r.require(!f.empty(), "no round measured");
    for (size_t i = 0; i < f.size(); ++i)
        r.require(std::isfinite(f[i]) && f[i] >= 0, "round " + std::to_string(i + 1) + " measured nothing");
    if (ratioLimit < noLimit) {
        r.require(b.size() == f.size(), "a floor is missing");
        for (size_t i = 0; i < b.size(); ++i)
            r.require(std::isfinite(b[i]) && b[i] > 0,
                      "round " + std::to_string(i + 1) + " has no floor");
    }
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
        std::printf("%s\n", line(*worst, missed, count).c_str());
        std::fflush(stdout);
        return missed == 0;
    }

    // The verdict line for `worst` with `missed` rows missed (`count` their
    // number as printed).
    static std::string line(const Row &worst, int missed, const char *count)
    {
        const char *result = missed ? "missed" : "met";
        const std::string reason = worst.noFigure();
        if (!reason.empty())
            return "verdict: " + worst.what + ": no figure (" + reason + "), target " + worst.target()
                   + ": " + result + count;
        const std::string figure = apart(worst.figure, worst.limit, 3);
        const std::string floor = apart(worst.floor, worst.floor, 3);
        const std::string ratio = apart(worst.ratio, worst.ratioLimit, 2);
        return "verdict: " + worst.what + " median " + figure + " " + worst.unit + ", median floor " + floor
               + " " + worst.unit + ", median ratio " + ratio + " x, target " + worst.target() + ": "
               + result + count;
    }

private:
    std::vector<Row> rows;
};

// The verdict of a benchmark that could not measure at all (its supply or
// worker never came up): `what` has no figure, for `reason`. Returns false.
inline bool missedVerdict(const std::string &what, const std::string &reason)
{
    Row r;
    r.what = what;
    r.require(false, reason);
    Verdict verdict;
    verdict.add(r);
    return verdict.print();
}

} // namespace bench
