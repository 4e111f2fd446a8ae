// The waveform generator across connections to supplies of different
// sample rates: the period and the number of points follow the frequency
// the window shows, never a value fitted to the previous supply's rate.

#include <QLineEdit>
#include <QtTest>

#include "support/generator_fixture.h"
#include "waveform/oscilloscope_stream.h"
#include "waveform/signalgenerator.h"
#include "waveform/synthesis.h"

class TestSignalGeneratorModels : public QObject
{
    Q_OBJECT

private slots:
    void init() { resetUserPoints(); }

    void modelSwitch_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("frequencyTyped");
        QTest::addColumn<QString>("periodTyped");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("shownF");   // frequency field after the switch
        QTest::addColumn<QString>("shownT");   // period field after the switch
        QTest::addColumn<QString>("points");

        QTest::newRow("TELU fitted period, then KORV-MX")
            << "TELU" << "1" << "0.999987" << "KORV-MX" << "1.00001" << "0.99999" << "99999";
        QTest::newRow("KORV-MX fitted period, then TELU")
            << "KORV-MX" << "1" << "4.2691" << "TELU" << "0.234241" << "4.26911" << "166762";
        QTest::newRow("same rate keeps the exact period")
            << "KORV-MX" << "3" << "0.3" << "KORV-MX-Q" << "3.33333" << "0.3" << "30000";
        QTest::newRow("TELU frequency only, then KORV-MX")
            << "TELU" << "7" << "" << "KORV-MX" << "7" << "0.14285" << "14285";
    }

    void modelSwitch()
    {
        QFETCH(QString, first);
        QFETCH(QString, frequencyTyped);
        QFETCH(QString, periodTyped);
        QFETCH(QString, second);
        QFETCH(QString, shownF);
        QFETCH(QString, shownT);
        QFETCH(QString, points);

        WorkerParent parent(first);
        SignalGenerator generator(&parent.window);
        QVERIFY(parent.connect());
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));
        auto *f = child<QLineEdit>(&generator, "lineEditConfigF");
        auto *t = child<QLineEdit>(&generator, "lineEditConfigT");
        auto *n = child<QLineEdit>(&generator, "lineEditGeneratorNPoints");
        enterText(f, frequencyTyped);
        if (!periodTyped.isEmpty())
            enterText(t, periodTyped);

        // The connection drops (the main window hides the generator), and
        // the operator connects to another supply and opens it again.
        generator.hide();
        parent.stop();
        parent.sim.setModel(second);
        QVERIFY(parent.connect());
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));

        QCOMPARE(f->text(), shownF);
        QCOMPARE(t->text(), shownT);
        QCOMPARE(n->text(), points);
        // The rule behind the rows: what the shown frequency fits to at the
        // new rate.
        const PeriodFit fit = fitPeriod(OscilloscopeStream::samplingRateOf(second), f->text().toDouble());
        QCOMPARE(n->text().toLongLong(), fit.nPoints);

        // Passing through the period field changes nothing more.
        t->setFocus();
        QTest::keyClick(t, Qt::Key_Tab);
        QCOMPARE(f->text(), shownF);
        QCOMPARE(t->text(), shownT);
        QCOMPARE(n->text(), points);
    }
};

QTEST_MAIN(TestSignalGeneratorModels)
#include "tst_signal_generator_models.moc"
