// The setup dialog: defaults, clamping of the two periods, its buttons.
#include <QtTest>

#include <QDialogButtonBox>
#include <QPushButton>

#include "app/setupdialog.h"

// Runs each check on a fresh dialog with no parent, so no value set in one case can carry into the
// next.
class TestSetupDialog : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        SetupDialog dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QString("Setup Window"));
        QCOMPARE(dialog.getRefresh(), QString("10"));
        QCOMPARE(dialog.getTimeout(), QString("50"));
        // Equal minimum and maximum sizes mean the operator cannot resize the dialog.
        QCOMPARE(dialog.minimumSize(), QSize(274, 140));
        QCOMPARE(dialog.maximumSize(), QSize(274, 140));
    }

    // Each row pairs a refresh input and a timeout input with what the getters must return.
    // Refresh is clamped to 6..100, and any value below 6 becomes 6. Timeout keeps values up to
    // 500, and a value it rejects falls back to 50, the same as its default.
    void setters_data()
    {
        QTest::addColumn<QString>("refreshIn");
        QTest::addColumn<QString>("refreshOut");
        QTest::addColumn<QString>("timeoutIn");
        QTest::addColumn<QString>("timeoutOut");
        QTest::newRow("in range") << "42" << "42" << "120" << "120";
        QTest::newRow("not a number counts as 0") << "abc" << "6" << "x1" << "50";
        QTest::newRow("zero") << "0" << "6" << "0" << "50";
        QTest::newRow("above range") << "101" << "100" << "1000" << "500";
        QTest::newRow("negative") << "-5" << "6" << "-100" << "50";
        // "12.5" and "60.0" fail integer parsing, so they take the same path as "abc".
        QTest::newRow("decimal text is not an integer") << "12.5" << "6" << "60.0" << "50";
        QTest::newRow("range limits") << "100" << "100" << "500" << "500";
    }
    void setters()
    {
        QFETCH(QString, refreshIn);
        QFETCH(QString, refreshOut);
        QFETCH(QString, timeoutIn);
        QFETCH(QString, timeoutOut);
        SetupDialog dialog(nullptr);
        dialog.setRefresh(refreshIn);
        dialog.setTimeout(timeoutIn);
        QCOMPARE(dialog.getRefresh(), refreshOut);
        QCOMPARE(dialog.getTimeout(), timeoutOut);
    }

    void buttonsCloseTheDialog_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("OK accepts") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("Cancel rejects") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }
    void buttonsCloseTheDialog()
    {
        QFETCH(int, button);
        QFETCH(int, result);
        SetupDialog dialog(nullptr);
        // The dialog is shown first so that the mouse click reaches a visible button.
        dialog.show();
        // The spy is attached before the click so it catches the one finished signal.
        QSignalSpy finished(&dialog, &QDialog::finished);
        auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
        QVERIFY(box);
        QTest::mouseClick(box->button(QDialogButtonBox::StandardButton(button)), Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        // The first argument of finished is the result code that the dialog closed with.
        QCOMPARE(finished.first().first().toInt(), result);
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestSetupDialog)
#include "tst_smallwin_setup.moc"
