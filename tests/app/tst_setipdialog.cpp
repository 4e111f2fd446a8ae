// The connection settings dialog: defaults, validation and what it stores.

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include "app/setipdialog.h"
#include "support/app_fixture.h"

class TestSetIpDialog : public QObject
{
    Q_OBJECT

private:
    // Cleared before each test, so values written by one row never show up in another.
    apptest::SettingsScope m_settings;

private slots:
    void init() { m_settings.clear(); }

    // The stored map is written before the dialog is built, so the constructor reads it.
    // Out-of-range or non-numeric values show as 50 and 5000 when below range or not numbers, and
    // are capped at 1000 and 10000 when above range.
    void loadsStoredValues_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QStringList>("fields");  // address, port, refresh, timeout as shown
        QTest::addColumn<QStringList>("getters"); // get_ip, get_port, getRefresh, getTimeout

        QTest::newRow("nothing stored")
            << QVariantMap() << QStringList{"192.168.0.10", "10001", "50", "5000"}
            << QStringList{"192.168.0.10", "10001", "50", "5000"};
        QTest::newRow("below the ranges")
            << QVariantMap{{"data_refresh", "20"}, {"socket_wait", "100"}}
            << QStringList{"192.168.0.10", "10001", "50", "5000"}
            << QStringList{"192.168.0.10", "10001", "50", "5000"};
        QTest::newRow("above the ranges")
            << QVariantMap{{"data_refresh", "2000"}, {"socket_wait", "20000"}}
            << QStringList{"192.168.0.10", "10001", "1000", "10000"}
            << QStringList{"192.168.0.10", "10001", "1000", "10000"};
        QTest::newRow("not numbers") << QVariantMap{{"data_refresh", "x"}, {"socket_wait", "abc"}}
                                     << QStringList{"192.168.0.10", "10001", "50", "5000"}
                                     << QStringList{"192.168.0.10", "10001", "50", "5000"};
        // Stored texts bypass the validators and are shown as stored.
        QTest::newRow("stored as typed")
            << QVariantMap{{"ip_address", "010.001.000.020"}, {"port", "999"},
                           {"data_refresh", "200"}, {"socket_wait", "6000"}}
            << QStringList{"010.001.000.020", "999", "200", "6000"}
            << QStringList{"10.01.00.20", "999", "200", "6000"};
    }

    void loadsStoredValues()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, fields);
        QFETCH(QStringList, getters);
        m_settings.write(stored);

        SetIpDialog dialog;
        QCOMPARE(dialog.findChild<QLineEdit *>("ip_lineEdit")->text(), fields[0]);
        QCOMPARE(dialog.findChild<QLineEdit *>("ip_port_lineEdit")->text(), fields[1]);
        // The spin boxes' texts, not their values, are compared against the expected strings.
        QCOMPARE(dialog.findChild<QSpinBox *>("spinBox_refresh")->text(), fields[2]);
        QCOMPARE(dialog.findChild<QSpinBox *>("spinBox_timeout")->text(), fields[3]);
        QCOMPARE(dialog.get_ip(), getters[0]);
        QCOMPARE(dialog.get_port(), getters[1]);
        QCOMPARE(dialog.getRefresh(), getters[2]);
        QCOMPARE(dialog.getTimeout(), getters[3]);
    }

    // Each octet loses at most one leading zero, so "000" becomes "00" and "010" becomes "10". An
    // empty field gives "0", and an empty octet becomes "0".
    void normalisesAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << "127.0.0.1" << "127.0.0.1";
        QTest::newRow("leading zeros") << "192.168.000.010" << "192.168.00.10";
        QTest::newRow("one zero per octet") << "010.001.0.1" << "10.01.0.1";
        QTest::newRow("empty field") << "" << "0";
        QTest::newRow("empty octet") << "10.0..1" << "10.0.0.1";
    }

    void normalisesAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, address);
        SetIpDialog dialog;
        // set_ip writes the text directly, so the keystroke validators are bypassed.
        dialog.set_ip(typed);
        QCOMPARE(dialog.get_ip(), address);
    }

    void refusesInvalidKeystrokes_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("shown");
        QTest::newRow("octet 999") << "ip_lineEdit" << "192.168.1.999" << "192.168.1.99";
        QTest::newRow("octet 256") << "ip_lineEdit" << "256.1.1.1" << "25.1.1.1";
        QTest::newRow("fifth octet") << "ip_lineEdit" << "1.2.3.4.5" << "1.2.3.45";
        QTest::newRow("letters") << "ip_lineEdit" << "10.a0.0.1" << "10.0.0.1";
        QTest::newRow("port 65535") << "ip_port_lineEdit" << "65535" << "65535";
        QTest::newRow("port 1000") << "ip_port_lineEdit" << "1000" << "1000";
        QTest::newRow("port starting with 7") << "ip_port_lineEdit" << "70001" << "7000";
        QTest::newRow("port 65536") << "ip_port_lineEdit" << "65536" << "6553";
        QTest::newRow("port leading zero") << "ip_port_lineEdit" << "01234" << "1234";
        QTest::newRow("port 999 stays incomplete") << "ip_port_lineEdit" << "999" << "999";
    }

    void refusesInvalidKeystrokes()
    {
        QFETCH(QString, field);
        QFETCH(QString, keys);
        QFETCH(QString, shown);
        SetIpDialog dialog;
        auto *edit = dialog.findChild<QLineEdit *>(field);
        // Cleared so the keys are typed into an empty field.
        edit->clear();
        QTest::keyClicks(edit, keys);
        QCOMPARE(edit->text(), shown);
    }

    // The save button stores what the fields hold, untested and as typed;
    // OK and Cancel store nothing.
    void savesAsTyped()
    {
        SetIpDialog dialog;
        dialog.set_ip("010.000.000.001");
        dialog.set_port("999");
        dialog.setRefresh("120");
        dialog.setTimeout("7000");

        // OK closes the dialog without storing anything, so the address key stays unset.
        dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!m_settings.read("ip_address").isValid());

        // Save stores the four raw texts, even a port of "999" and zero-padded octets.
        QTest::mouseClick(dialog.findChild<QPushButton *>("save_pushButton"), Qt::LeftButton);
        QCOMPARE(m_settings.read("ip_address").toString(), QString("010.000.000.001"));
        QCOMPARE(m_settings.read("port").toString(), QString("999"));
        QCOMPARE(m_settings.read("data_refresh").toString(), QString("120"));
        QCOMPARE(m_settings.read("socket_wait").toString(), QString("7000"));

        SetIpDialog reloaded;
        QCOMPARE(reloaded.get_ip(), QString("10.00.00.01"));
        QCOMPARE(reloaded.getRefresh(), QString("120"));
        QCOMPARE(reloaded.getTimeout(), QString("7000"));
    }
};

QTEST_MAIN(TestSetIpDialog)
#include "tst_setipdialog.moc"
