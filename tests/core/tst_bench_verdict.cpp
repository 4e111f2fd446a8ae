// The benchmarks' verdict: a row without a figure, or whose run did not do
// its work, misses with its reason; a figure that misses its limit is never
// printed equal to it.

#include <QtTest>

#include "../bench/bench_verdict.h"

// Registers std::vector<double> with Qt's meta-type system, so that the data columns below can
// hold per-round lists and QFETCH can read them back.
Q_DECLARE_METATYPE(std::vector<double>)

class TestBenchVerdict : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the figures and floors per round, a limit on the median ratio and a limit on
    // the median figure (bench::noLimit turns either off), and a fragment the verdict line must
    // contain.
    void verdict_data()
    {
        QTest::addColumn<std::vector<double>>("figures");
        QTest::addColumn<std::vector<double>>("floors");
        QTest::addColumn<double>("ratioLimit");
        QTest::addColumn<double>("limit");
        QTest::addColumn<QString>("notDone"); // the run's own check, empty when it did its work
        QTest::addColumn<bool>("met");
        QTest::addColumn<QString>("shown");   // part of the verdict line

        const double none = bench::noLimit;
        using V = std::vector<double>;
        // Medians are 11 and 10, and the per-round ratios 1.0, 1.1 and 1.2 have median 1.10; 1.10
        // <= 1.5 and 11 <= 100, so the row is met.
        QTest::newRow("within both limits") << V{10, 11, 12} << V{10, 10, 10} << 1.5 << 100.0 << ""
                                            << true << "median 11.000 ms, median floor 10.000 ms, median ratio 1.10 x";
        // A negative figure marks a round that measured nothing. Rounds are counted from 1, and
        // the row misses even with no ratio limit.
        QTest::newRow("a round without a figure")
            << V{10, -1, 12} << V{10, 10, 10} << 1.5 << none << "" << false
            << "no figure (round 2 measured nothing)";
        QTest::newRow("no round at all") << V{} << V{} << none << 100.0 << "" << false
                                         << "no figure (no round measured)";
        // The figure 0 is within 100, but require(false, reason) makes the row miss and print that
        // reason in place of a figure.
        QTest::newRow("figure 0 from a run that did nothing")
            << V{0, 0, 0} << V{5, 5, 5} << none << 100.0 << "no block came" << false
            << "no figure (no block came)";
        // With a ratio limit set, a zero floor in round 2 misses, because no ratio can be formed
        // there.
        QTest::newRow("floor missing in a round")
            << V{10, 10, 10} << V{10, 0, 10} << 1.5 << none << "" << false << "round 2 has no floor";
        // With no ratio limit, zero floors are not needed and the row is met on its figure alone.
        QTest::newRow("floor only for information")
            << V{10, 10, 10} << V{0, 0, 0} << none << 100.0 << "" << true << "median 10.000 ms";
        // The value 1.104 is above 1.10 and is printed with three decimals, so it never reads as
        // its limit.
        QTest::newRow("ratio just over its limit")
            << V{1.104, 1.104, 1.104} << V{1, 1, 1} << 1.10 << none << "" << false
            << "median ratio 1.104 x, target <= 1.10 x: missed";
        // 100.0004 keeps four decimals, so it does not print as 100.000 beside the limit of 100.
        QTest::newRow("figure just over its limit")
            << V{100.0004, 100.0004} << V{1, 1} << none << 100.0 << "" << false
            << "median 100.0004 ms";
        // A limit of 0.0 is a real limit, unlike noLimit, so a median of 3 misses.
        QTest::newRow("a count over its limit of 0")
            << V{3, 3} << V{0, 0} << none << 0.0 << "" << false << "median 3.000 ms, median floor 0.000 ms";
        // The per-round ratios 1, 2 and 3 have median 2.00, which is within 2.5.
        QTest::newRow("median of the ratios, not ratio of the medians")
            << V{1, 2, 30} << V{1, 1, 10} << 2.5 << none << "" << true
            << "median 2.000 ms, median floor 1.000 ms, median ratio 2.00 x";
    }

    void verdict()
    {
        QFETCH(std::vector<double>, figures);
        QFETCH(std::vector<double>, floors);
        QFETCH(double, ratioLimit);
        QFETCH(double, limit);
        QFETCH(QString, notDone);
        QFETCH(bool, met);
        QFETCH(QString, shown);

        bench::Row row = bench::row("case", figures, floors, ratioLimit, limit);
        // An empty notDone means the run did its work, so require(true, ...) leaves the row as it
        // is.
        row.require(notDone.isEmpty(), notDone.toStdString());
        QCOMPARE(row.met(), met);
        // The line must start with the row's name, contain the expected fragment, and end with the
        // verdict word that matches met().
        const QString line = QString::fromStdString(bench::Verdict::line(row, met ? 0 : 1, ""));
        QVERIFY2(line.startsWith("verdict: case"), qPrintable(line));
        QVERIFY2(line.contains(shown), qPrintable(line));
        QVERIFY2(line.endsWith(met ? ": met" : ": missed"), qPrintable(line));
    }

    // A figure taken while the work it measures did not happen (a flood that
    // never came, a supply that never started) misses, whatever the figure.
    void workDone_data()
    {
        QTest::addColumn<std::vector<double>>("figures");
        QTest::addColumn<std::vector<double>>("done"); // per round; negative: could not start
        QTest::addColumn<bool>("met");
        QTest::addColumn<QString>("shown");

        using V = std::vector<double>;
        QTest::newRow("flood read in every round")
            << V{48, 50, 52} << V{90000, 85000, 91000} << true << "median 50.000 ms";
        QTest::newRow("no flood: a quiet gap, nothing read")
            << V{48, 48, 48} << V{0, 0, 0} << false << "no figure (round 1: 0 lines read, at least 1000)";
        QTest::newRow("one round read too little")
            << V{48, 48, 48} << V{90000, 999, 90000} << false << "round 2: 999 lines read, at least 1000";
        // A negative count means the round could not start. That is reported at round 1 as no
        // figure, even though the figures are 0.
        QTest::newRow("supply never started") << V{0, 0} << V{-1, -1} << false
                                              << "no figure (round 1 could not start)";
        QTest::newRow("no round at all") << V{} << V{} << false << "no figure (no round measured)";
    }

    void workDone()
    {
        QFETCH(std::vector<double>, figures);
        QFETCH(std::vector<double>, done);
        QFETCH(bool, met);
        QFETCH(QString, shown);

        // The floors are all 1.0 and there is no ratio limit, so only the limit of 100 ms and the
        // work check decide the outcome.
        bench::Row row = bench::row("flood", figures, std::vector<double>(figures.size(), 1.0), bench::noLimit,
                                    100.0);
        // Each round must reach at least 1000 "lines read". In the row above, round 2 with 999
        // misses but keeps its figure.
        row.requireEach(done, 1000, "lines read");
        QCOMPARE(row.met(), met);
        const QString line = QString::fromStdString(bench::Verdict::line(row, met ? 0 : 1, ""));
        QVERIFY2(line.contains(shown), qPrintable(line));
        QVERIFY2(line.endsWith(met ? ": met" : ": missed"), qPrintable(line));
    }

    // Whatever digits a figure needs, it never prints as the limit it missed.
    void missedNeverPrintsAsItsLimit()
    {
        // The fixed seed makes the same 2000 cases run every time.
        QRandomGenerator random(0x5eed);
        for (int i = 0; i < 2000; ++i) {
            // bounded(1, 400) yields 1 to 399, so limits run from 0.01 to 3.99 in steps of 0.01.
            const double limit = double(random.bounded(1, 400)) / 100;
            // The value lies above the limit by a relative 2^-k, with k from 1 to 29; for example,
            // limit 1.10 with k = 10 gives about 1.10107.
            const double value = limit * (1 + std::ldexp(1.0, -random.bounded(1, 30)));
            QVERIFY(value > limit);
            const std::string printed = bench::apart(value, limit);
            // The printed text, parsed back, must still exceed the limit. Only gaps below 1e-9 are
            // exempt from this check.
            QVERIFY2(std::stod(printed) > limit || value - limit < 1e-9,
                     qPrintable(QString("%1 printed %2 beside %3").arg(value, 0, 'g', 17)
                                    .arg(QString::fromStdString(printed)).arg(limit)));
        }
    }
};

QTEST_MAIN(TestBenchVerdict)
#include "tst_bench_verdict.moc"
