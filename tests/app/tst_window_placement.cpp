// Where the windows open: every top-level window of the program opens inside
// the available area of its screen, also when the window it opens from stands
// at the screen's edge.

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "app/aboutdialog.h"
#include "app/changelog.h"
#include "app/faultdialog.h"
#include "app/setipdialog.h"
#include "config/configurationdialog.h"
#include "config/piddialog.h"
#include "console/consoledialog.h"
#include "console/epicsdialog.h"
#include "console/firmwareupdatedialog.h"
#include "support/app_fixture.h"
#include "waveform/editpoints.h"
#include "waveform/oscilloscope.h"
#include "waveform/signalgenerator.h"

using apptest::action;

class TestWindowPlacement : public QObject
{
    Q_OBJECT

    apptest::SettingsScope m_settings;
    QRect m_area;
    QStringList m_outside;

    // Waits until `window` is shown and notes it when its frame leaves the
    // screen's available area.
    void check(QWidget *window, const QString &name)
    {
        QVERIFY2(window, qPrintable(name));
        QTRY_VERIFY2_WITH_TIMEOUT(window->isVisible(), qPrintable(name), 5000);
        const QRect frame = window->frameGeometry();
        if (!m_area.contains(frame)) {
            m_outside << QStringLiteral("%1 at %2,%3 %4x%5")
                             .arg(name)
                             .arg(frame.x())
                             .arg(frame.y())
                             .arg(frame.width())
                             .arg(frame.height());
        }
    }

    // Puts `window` against the bottom right corner of the available area.
    void toCorner(QWidget *window)
    {
        const QSize frame = window->frameGeometry().size();
        window->move(m_area.right() + 1 - frame.width(), m_area.bottom() + 1 - frame.height());
    }

private slots:
    void initTestCase() { initAppTestResources(); }

    void everyWindowOpensInside()
    {
        SimulatedSupply sim;
        QVERIFY(sim.start());
        sim.setOutputOn(true);
        sim.updateState([](SimState &s) {
            s.privilegeLevel = 2;
            s.updateMode = "WAVEFORM";
        });
        apptest::useSupply(m_settings, sim);
        apptest::MessageBoxAnswers boxes;
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        m_area = window.screen()->availableGeometry();
        // Every form fits on this screen, the diagram beside the configuration too.
        QVERIFY2(m_area.width() >= 3200 && m_area.height() >= 2400,
                 qPrintable(QStringLiteral("%1x%2").arg(m_area.width()).arg(m_area.height())));
        toCorner(&window);
        check(&window, "main window");

        // The settings dialog is modal: looked at while it is open.
        auto *setIp = window.findChild<SetIpDialog *>();
        QTimer::singleShot(0, setIp, [&] {
            check(setIp, "connection settings");
            setIp->reject();
        });
        action(&window, "actionSetIP")->trigger();

        action(&window, "actionConnection")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(apptest::isConnected(&window), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QGroupBox *>("groupBox_Controls")->isEnabled(),
                                 5000);

        action(&window, "actionAbout")->trigger();
        check(window.findChild<AboutDialog *>(), "about");
        action(&window, "actionChangelog")->trigger();
        check(window.findChild<ChangeLog *>(), "change log");
        window.findChild<QPushButton *>("fault_pushButton")->click();
        check(window.findChild<FaultDialog *>(), "fault window");

        action(&window, "actionConfiguration")->trigger();
        auto *configuration = window.findChild<ConfigurationDialog *>();
        check(configuration, "configuration");
        // The diagram opens beside the configuration window where there is
        // room, and as near to it as the screen allows where there is none.
        configuration->move(m_area.topLeft());
        auto *pidButton = configuration->findChild<QPushButton *>("pushButtonPIDCC");
        QTRY_VERIFY_WITH_TIMEOUT(pidButton->isEnabled(), 5000);
        pidButton->click();
        QPointer<PIDdialog> diagram = configuration->findChild<PIDdialog *>();
        check(diagram, "PID diagram beside");
        QCOMPARE(diagram->pos(),
                 QPoint(configuration->x() + configuration->width() + 10, configuration->y()));
        diagram->close();
        QTRY_VERIFY_WITH_TIMEOUT(diagram.isNull(), 5000);
        toCorner(configuration);
        pidButton->click();
        check(configuration->findChild<PIDdialog *>(), "PID diagram at the edge");
        configuration->findChild<QPushButton *>("pushButton")->click();
        check(window.findChild<Oscilloscope *>(), "oscilloscope");

        action(&window, "actionConsole")->trigger();
        check(window.findChild<ConsoleDialog *>(), "console");
        action(&window, "actionEPICS")->trigger();
        check(window.findChild<EPICSDialog *>(), "EPICS");

        auto *generatorButton = window.findChild<QPushButton *>("pushButtonWaveformGenerator");
        QTRY_VERIFY_WITH_TIMEOUT(generatorButton->isVisible() && generatorButton->isEnabled(), 5000);
        generatorButton->click();
        auto *generator = window.findChild<SignalGenerator *>();
        check(generator, "waveform generator");
        toCorner(generator);
        generator->findChild<QPushButton *>("pushButtonGeneratorPointsEdit")->click();
        check(generator->findChild<EditPoints *>(), "points editor");

        action(&window, "actionActionFirmwareUpdate")->trigger();
        check(window.findChild<FirmwareUpdateDialog *>(), "firmware update");

        QVERIFY2(m_outside.isEmpty(),
                 qPrintable(QStringLiteral("outside %1,%2 %3x%4: ")
                                .arg(m_area.x())
                                .arg(m_area.y())
                                .arg(m_area.width())
                                .arg(m_area.height())
                            + m_outside.join(QStringLiteral("; "))));
    }
};

int main(int argc, char *argv[])
{
    // The offscreen screen has 800 x 600 pixels; at a quarter scale the
    // windows see 3200 x 2400, a desktop on which every form fits with room
    // to spare.
    qputenv("QT_SCALE_FACTOR", "0.25");
    QApplication app(argc, argv);
    TestWindowPlacement test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_placement.moc"
