// The main window following a simulated supply over loopback.

#include "app/faultdialog.h"
#include "app/mainwindow.h"
#include "sim/simulated_supply.h"
#include "support/app_fixture.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

namespace {
// A few poll ticks of 50 ms, with room for a slow machine.
constexpr int kFollowMs = 5000;
} // namespace

class TestDisplayLive : public QObject
{
    Q_OBJECT

    apptest::SettingsScope settings;
    SimulatedSupply *supply = nullptr;
    MainWindow *window = nullptr;
    apptest::MessageBoxAnswers *boxes = nullptr;

    template <typename T>
    T *widget(const char *name)
    {
        return apptest::widget<T>(window, name);
    }

    QStringList interlockNameReads() const
    {
        QStringList reads;
        for (const QString &line : supply->requests()) {
            if (line == "MRG:93" || line == "MRG:95" || line == "MRG:97" || line == "MRG:99")
                reads << line;
        }
        return reads;
    }

    // A fresh supply of this model and a window set up to reach it, not
    // connected yet.
    void openWindowFor(const QString &model)
    {
        supply = new SimulatedSupply(model);
        QVERIFY(supply->start());
        settings.write({{"ip_address", "127.0.0.1"},
                        {"port", supply->portText()},
                        {"data_refresh", "50"},
                        {"socket_wait", "5000"}});
        window = new MainWindow;
    }

    // Connects to a fresh supply of this model and waits for the first
    // identity and reading to show.
    void connectTo(const QString &model)
    {
        openWindowFor(model);
        widget<QAction>("actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!widget<QLabel>("model_label")->text().isEmpty(), kFollowMs);
        QTRY_VERIFY_WITH_TIMEOUT(widget<QGroupBox>("groupBox_Controls")->isEnabled(), kFollowMs);
    }

    QStringList liveFields()
    {
        QStringList texts;
        for (const char *name : {"current_display_label", "voltage_display_label",
                                 "power_display_label", "loc_rem_label", "on_off_label",
                                 "model_label", "type_label", "description_label", "id_label"})
            texts << QString(name) + "=" + widget<QLabel>(name)->text() + " "
                         + widget<QLabel>(name)->styleSheet();
        texts << "fault=" + widget<QPushButton>("fault_pushButton")->text() + " "
                     + widget<QPushButton>("fault_pushButton")->styleSheet();
        return texts;
    }

private slots:
    void initTestCase() { initAppTestResources(); }

    // A supply that answers nothing with a value (it refuses every command,
    // so the test need not wait out the reply time), after one with its
    // output on: the window shows nothing of the earlier supply, as at
    // program start.
    void newConnectionShowsNothingOfTheLast()
    {
        openWindowFor("KORV-MX");
        const QStringList atStart = liveFields();
        supply->setOutputOn(true);

        widget<QAction>("actionConnection")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("on_off_label")->text(), QString("ON"), kFollowMs);
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("id_label")->text(), supply->state().id, kFollowMs);
        widget<QAction>("actionConnection")->trigger();
        QVERIFY(!apptest::worker(window)->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(widget<QAction>("actionSetIP")->isEnabled(), kFollowMs);

        supply->refuse(QString(), 5);
        const int mark = supply->requests().size();
        widget<QAction>("actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(apptest::isConnected(window), kFollowMs);
        // A whole poll has been refused.
        QTRY_VERIFY_WITH_TIMEOUT(supply->requests().mid(mark).count("MSRV:MAX:?") >= 2, 5000);
        QCOMPARE(liveFields(), atStart);
        QVERIFY(boxes->asked.isEmpty());
    }

    void init() { boxes = new apptest::MessageBoxAnswers; }

    void cleanup()
    {
        delete window; // stops the worker first
        window = nullptr;
        delete supply;
        supply = nullptr;
        delete boxes;
        boxes = nullptr;
    }

    void windowFollowsSupply()
    {
        connectTo("KORV-MX");
        const SimState initial = supply->state();
        QCOMPARE(widget<QLabel>("model_label")->text(), initial.fullModelName);
        QCOMPARE(widget<QLabel>("type_label")->text(), QString("Bipolar"));
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("id_label")->text(), initial.id, kFollowMs);
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("description_label")->text(), QString("20A / 80V"), kFollowMs);
        QCOMPARE(widget<QLabel>("on_off_label")->text(), QString("OFF"));
        QCOMPARE(widget<QPushButton>("fault_pushButton")->text(), QString("NO"));

        // Output on and a current set-point: the readings follow.
        supply->setOutputOn(true);
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("on_off_label")->text(), QString("ON"), kFollowMs);
        widget<QDoubleSpinBox>("current_spin")->setValue(2.5);
        QTest::mouseClick(widget<QPushButton>("set_current_button"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("current_display_label")->text(), QString("2.5000"), kFollowMs);

        // Local control disables the command panels.
        supply->updateState([](SimState &s) { s.localRemoteBits = 1; });
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("loc_rem_label")->text(), QString("Local"), kFollowMs);
        QVERIFY(!widget<QGroupBox>("groupBox_Controls")->isEnabled());

        // A general fault, shown by the button and by the fault window once open.
        supply->setFault(0, "4");
        QTRY_COMPARE_WITH_TIMEOUT(widget<QPushButton>("fault_pushButton")->text(), QString("YES"), kFollowMs);
        QTest::mouseClick(widget<QPushButton>("fault_pushButton"), Qt::LeftButton);
        auto *faults = window->findChild<FaultDialog *>();
        QVERIFY(faults && faults->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(faults->findChild<QLabel *>("labelOvercurrent")->styleSheet(),
                                  QString("background-color:rgba(255, 126, 126, 255)"), kFollowMs);
        QCOMPARE(faults->findChild<QLabel *>("labelOvertemperature")->text(),
                 QString::fromUtf8("Temperature (31.5 °C)"));
    }

    // The record starts with "0" in every fault register; until the supply
    // has answered them on this connection the button says nothing about
    // them: what it shows stays, also while the fault reads are refused.
    void faultButtonWaitsForTheFaultRead()
    {
        openWindowFor("KORV-MX");
        supply->setFault(0, "4");
        supply->refuse("MFT", 3);
        widget<QAction>("actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(widget<QGroupBox>("groupBox_Controls")->isEnabled(), kFollowMs);
        auto *button = widget<QPushButton>("fault_pushButton");
        button->setText("shown before");

        // Readings go on while every fault read is refused.
        const int mark = supply->requests().size();
        QTRY_VERIFY_WITH_TIMEOUT(supply->requests().mid(mark).count("MFT:0") >= 3, kFollowMs);
        QTRY_VERIFY_WITH_TIMEOUT(supply->requests().mid(mark).count("MPLST") >= 4, kFollowMs);
        QCOMPARE(button->text(), QString("shown before"));

        supply->clearKnobs();
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QString("YES"), kFollowMs);
        QCOMPARE(button->styleSheet(), QString("background-color:rgba(255, 126, 126, 255)"));
    }

    void limitsClampWhatIsSent()
    {
        connectTo("KORV-MX");
        supply->setOutputOn(true); // the set-point panel works only while on
        QTRY_VERIFY_WITH_TIMEOUT(widget<QWidget>("stackedWidget_Set")->isEnabled(), kFollowMs);
        auto *spin = widget<QDoubleSpinBox>("current_spin");
        QTRY_COMPARE_WITH_TIMEOUT(spin->maximum(), 20.0, kFollowMs);
        spin->setValue(15);

        supply->updateState([](SimState &s) { s.currentMax = 10; });
        QTRY_COMPARE_WITH_TIMEOUT(spin->maximum(), 10.0, kFollowMs);
        QCOMPARE(spin->value(), 10.0);

        supply->clearRequests();
        QTest::mouseClick(widget<QPushButton>("set_current_button"), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(supply->requests().contains("MWI:10.0000000000"),
                                  qPrintable(supply->requests().filter("MW").join(" ")), kFollowMs);
        QVERIFY(!supply->requests().contains("MWI:15.0000000000"));
    }

    void faultButtonReadsInterlockNames_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("reads");

        QTest::newRow("two interlocks") << "KORV-MX" << QStringList{"MRG:93", "MRG:95"};
        QTest::newRow("four interlocks") << "TELU"
                                         << QStringList{"MRG:93", "MRG:95", "MRG:97", "MRG:99"};
        QTest::newRow("four-quadrant") << "KORV-MX-3T4"
                                       << QStringList{"MRG:93", "MRG:95", "MRG:97", "MRG:99"};
    }

    void faultButtonReadsInterlockNames()
    {
        QFETCH(QString, model);
        QFETCH(QStringList, reads);

        connectTo(model);
        supply->setMemoryCell(93, "");
        supply->setMemoryCell(95, "Door");
        QVERIFY(interlockNameReads().isEmpty());

        QTest::mouseClick(widget<QPushButton>("fault_pushButton"), Qt::LeftButton);
        auto *faults = window->findChild<FaultDialog *>();
        QVERIFY(faults && faults->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(interlockNameReads(), reads, kFollowMs);
        QTRY_COMPARE_WITH_TIMEOUT(faults->findChild<QLabel *>("labelInterlock2")->text(),
                                  QString("Door"), kFollowMs);
        QCOMPARE(faults->findChild<QLabel *>("labelInterlock1_1")->text(), QString("External Int. #1"));
        QCOMPARE(faults->findChild<QLabel *>("labelInterlock2_2")->text(), QString("Interlock #2"));
    }
};

QTEST_MAIN(TestDisplayLive)
#include "tst_display_live.moc"
