// The General information tab: what a refresh shows and what saving the ID
// sends, against a simulated supply.

#include "support/refreshed_window.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using Cells = QMap<int, QString>;

class TestGeneralTab : public QObject
{
    Q_OBJECT

private slots:
    void shown_data();
    void shown();
    void saveId_data();
    void saveId();
};

void TestGeneralTab::shown_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<Cells>("cells");
    QTest::newRow("KORV-MX, spaces kept")
        << "KORV-MX" << Cells{{2, " SN 0042 "}, {9, "2020-03-01"}, {30, "  Magnet A  "}, {130, "AIN,TRIG"}};
    QTest::newRow("TELU, empty cells") << "TELU" << Cells{{2, ""}, {9, ""}, {30, ""}, {130, ""}};
    QTest::newRow("KORV-MX-3T4") << "KORV-MX-3T4" << Cells{{2, "X1"}, {9, "today"}, {30, "Q"}, {130, "SFP"}};
}

// Each field shows its source unchanged, and the next refresh overwrites an
// ID the operator typed but did not save.
void TestGeneralTab::shown()
{
    QFETCH(QString, model);
    QFETCH(Cells, cells);

    RefreshedWindow w(model, cells);
    w.live.sim->setFullModelName(model + " 20A/80V");
    w.live.sim->setFirmwareVersion("2.7.13");
    QVERIFY(w.refresh());

    const QMap<QString, QString> expected{
        {"id_lineEdit", cells[30]},          {"model_lineEdit", model + " 20A/80V"},
        {"serial_lineEdit", cells[2]},       {"cal_date_lineEdit", cells[9]},
        {"firmware_lineEdit", "2.7.13"},     {"capabilities_lineEdit", cells[130]}};
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(w.child<QLineEdit>(it.key())->text(), it.value());

    w.child<QLineEdit>("id_lineEdit")->setText("typed, not saved");
    QVERIFY(w.refresh());
    QCOMPARE(w.child<QLineEdit>("id_lineEdit")->text(), cells[30]);
}

void TestGeneralTab::saveId_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("name") << "Dipole 7";
    QTest::newRow("empty") << "";
    QTest::newRow("spaces kept") << "  padded  ";
}

// Save writes cell 30 exactly as typed, makes the supply keep it, and reads
// it back; the supply ends up holding the text.
void TestGeneralTab::saveId()
{
    QFETCH(QString, typed);

    RefreshedWindow w("KORV-MX", Cells{{30, "old name"}});
    QVERIFY(w.refresh());
    auto *save = w.child<QPushButton>("save_ID_button");
    QVERIFY(save->isEnabled());
    const int savesBefore = w.live.sim->state().saveCount;

    w.live.sim->clearRequests();
    auto *id = w.child<QLineEdit>("id_lineEdit");
    id->clear();
    QTest::keyClicks(id, typed);
    QTest::mouseClick(save, Qt::LeftButton);

    const QStringList expected{"MWG:30:" + typed, "MSAVE", "MRG:30"};
    QVERIFY(w.waitForMemoryRequests(expected.size()));
    QTest::qWait(150); // nothing more may follow
    QCOMPARE(memoryRequests(*w.live.sim), expected);
    QCOMPARE(w.live.sim->memoryCell(30), typed);
    QCOMPARE(w.live.sim->state().saveCount, savesBefore + 1);
}

QTEST_MAIN(TestGeneralTab)
#include "tst_general_tab.moc"
