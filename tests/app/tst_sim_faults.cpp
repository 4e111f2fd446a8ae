// The faults the simulated supply raises on demand (pelmora-sim --faults),
// as the main window and the fault window show them.

#include "app/faultdialog.h"
#include "app/mainwindow.h"
#include "sim/simulated_supply.h"
#include "support/app_fixture.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
// The timeout for each wait on the window following the supply's poll.
constexpr int kFollowMs = 5000;
// The lamp and button stylesheets are compared as exact strings, so any change of spacing breaks
// the test.
const QString red = QStringLiteral("background-color:rgba(255, 126, 126, 255)");
const QString green = QStringLiteral("background-color:rgba(30, 250, 30, 255)");
} // namespace

class TestSimFaults : public QObject
{
    Q_OBJECT

    apptest::SettingsScope settings;

private slots:
    void faultButtonAndWindowRed()
    {
        apptest::MessageBoxAnswers boxes;
        SimulatedSupply supply(QStringLiteral("KORV-MX"));
        QVector<quint32> words;
        // parseFaults fills the fault words from the comma-separated names and returns false if it
        // cannot.
        QVERIFY(SimState::parseFaults(QStringLiteral("temperature,interlock2"), words));
        // The faults are raised before the supply starts, so the first poll already sees them.
        supply.updateState([&words](SimState &s) { s.raiseFaults(words); });
        QVERIFY(supply.start());
        // The settings are written directly, including the port the simulated supply chose.
        settings.write({{"ip_address", "127.0.0.1"},
                        {"port", supply.portText()},
                        {"data_refresh", "50"},
                        {"socket_wait", "5000"}});
        MainWindow window;
        apptest::widget<QAction>(&window, "actionConnection")->trigger();

        auto *button = apptest::widget<QPushButton>(&window, "fault_pushButton");
        // The button turns to "YES" only once a poll has reported the faults; meanwhile the output
        // stays OFF.
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QString("YES"), kFollowMs);
        QCOMPARE(button->styleSheet(), red);
        QCOMPARE(apptest::widget<QLabel>(&window, "on_off_label")->text(), QString("OFF"));

        QTest::mouseClick(button, Qt::LeftButton);
        auto *faults = window.findChild<FaultDialog *>();
        QVERIFY(faults && faults->isVisible());
        const auto lamp = [faults](const char *name) { return faults->findChild<QLabel *>(name); };
        // The lamps follow the poll too, so the first one is awaited.
        QTRY_COMPARE_WITH_TIMEOUT(lamp("labelOvertemperature")->styleSheet(), red, kFollowMs);
        QCOMPARE(lamp("labelInterlock2")->styleSheet(), red);
        QCOMPARE(lamp("labelInterlock1")->styleSheet(), green);
        QCOMPARE(lamp("labelOvercurrent")->styleSheet(), green);
        // The interlock carries the name the supply's memory gives it, and
        // the temperature shown is past the supply's limit.
        QTRY_COMPARE_WITH_TIMEOUT(lamp("labelInterlock2")->text(), QString("WATER FLOW"), kFollowMs);
        const QString temperature = lamp("labelOvertemperature")->text();
        // Takes the text after the first "(" and up to the next space: a text such as "T (71.5 C)"
        // gives 71.5. A text that is not numeric there gives 0.
        const double shown = temperature.section('(', 1).section(' ', 0, 0).toDouble();
        QVERIFY2(shown > supply.memoryCell(82).toDouble(), qPrintable(temperature));
    }
};

QTEST_MAIN(TestSimFaults)
#include "tst_sim_faults.moc"
