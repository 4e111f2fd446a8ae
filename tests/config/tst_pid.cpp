// PID configuration record (JSON validation and conversion) and the PID
// diagram window.
#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include "widgets/message_box.h"
#include "config/pidconfig.h"
#include "config/piddialog.h"

namespace {

// Each entry is its own index as text, so a field's value shows which key index it was taken from.
std::array<QString, PIDConfig::KEY_COUNT> numberedValues()
{
    std::array<QString, PIDConfig::KEY_COUNT> v;
    for (int i = 0; i < PIDConfig::KEY_COUNT; ++i)
        v[i] = QString::number(i);
    return v;
}

// All 20 keys as numbers (value = index + 0.5) plus one foreign member.
QJsonObject completeObject()
{
    QJsonObject o;
    // Key i gets i + 0.5, so key 0, PIDI_Kp_v, reads back as "0.5".
    for (int i = 0; i < PIDConfig::KEY_COUNT; ++i)
        o.insert(PIDConfig::keys()[i], i + 0.5);
    // A member that is not a key; read must ignore it.
    o.insert("comment", "ignored");
    return o;
}

} // namespace

// Message boxes are routed into `warnings` by a hook, so no real box blocks a test.
class TestPid : public QObject
{
    Q_OBJECT

    QStringList warnings;

private slots:
    // Runs before each test, so every test starts with no warnings and the hook installed.
    void init()
    {
        warnings.clear();
        // Boxes of the expected form are recorded as their text alone. Any other box is recorded
        // with a prefix, so a comparison against the expected warnings fails. Returning Ok stands
        // in for the user's answer.
        message_box::hook() = [this](QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons) {
            // The record's warning has no parent, an OK button and the title "JSON error".
            if (parent == nullptr && icon == QMessageBox::Warning && buttons == QMessageBox::Ok
                && title == "JSON error")
                warnings << text;
            else
                warnings << "unexpected box: " + title + " / " + text;
            return QMessageBox::Ok;
        };
    }
    // Runs after each test, so the hook's capture of `this` does not outlive the test.
    void cleanup() { message_box::hook() = nullptr; }

    // Each key lands in the member of the same name, whatever the member order.
    void keysMapToMembersByName()
    {
        // The checks cover keys 0, 9, 10, 13 and 19, so members out of key order are caught.
        PIDConfig cfg(numberedValues());
        QCOMPARE(cfg.PIDI_Kp_v, QString("0"));
        QCOMPARE(cfg.PIDI_I_min, QString("9"));
        QCOMPARE(cfg.PIDV_Kp_v, QString("10"));
        QCOMPARE(cfg.PIDV_Kp_i, QString("13"));
        QCOMPARE(cfg.PIDV_V_min, QString("19"));

        QJsonObject json;
        // Texts are written as JSON numbers: key 6 "6" becomes 6.0, and key 15 "15" becomes 15.0.
        cfg.write(json);
        // Written into an empty object, exactly one member per key.
        QCOMPARE(json.size(), PIDConfig::KEY_COUNT);
        QCOMPARE(json.value("PIDI_Kp_v").toDouble(), 0.0);
        QCOMPARE(json.value("PIDI_V_max").toDouble(), 6.0);
        QCOMPARE(json.value("PIDV_Kd_i").toDouble(), 15.0);
        QCOMPARE(json.value("PIDV_V_min").toDouble(), 19.0);
    }

    void readValidation_data()
    {
        QTest::addColumn<QString>("edit");   // key to change, "" for none
        QTest::addColumn<QString>("value");  // JSON text of the new value, "missing" to remove it
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("warning");

        QTest::newRow("complete, extra member ignored") << "" << "" << true << "";
        // JSON has a single number type, so 3 is accepted like 3.0.
        QTest::newRow("integer is a number") << "PIDI_Kd_i" << "3" << true << "";
        QTest::newRow("last key missing") << "PIDV_V_min" << "missing" << false << "PIDV_V_min should be a number.";
        QTest::newRow("digits as string") << "PIDI_Kp_v" << "\"12\"" << false << "PIDI_Kp_v should be a number.";
        QTest::newRow("null") << "PIDV_I_max" << "null" << false << "PIDV_I_max should be a number.";
        QTest::newRow("boolean") << "PIDI_Ki_i" << "true" << false << "PIDI_Ki_i should be a number.";
        QTest::newRow("array") << "PIDV_Kp_i" << "[1]" << false << "PIDV_Kp_i should be a number.";
        QTest::newRow("object") << "PIDI_V_min" << "{\"a\":1}" << false << "PIDI_V_min should be a number.";
        // The key is moved to lower case. Lookup is by exact name, so the key counts as absent.
        QTest::newRow("key in other letter case") << "PIDV_Kd_v" << "rename" << false << "PIDV_Kd_v should be a number.";
    }
    void readValidation()
    {
        QFETCH(QString, edit);
        QFETCH(QString, value);
        QFETCH(bool, ok);
        QFETCH(QString, warning);

        QJsonObject json = completeObject();
        if (!edit.isEmpty()) {
            // take removes the key and keeps its value for the rename case.
            const QJsonValue old = json.take(edit);
            // "rename" reinserts under the lower-case name, and "missing" leaves the key out. Any
            // other text is wrapped in brackets and parsed as an array, because fromJson accepts
            // only an array or object at top level; element 0 is then the bare value.
            if (value == "rename")
                json.insert(edit.toLower(), old);
            else if (value != "missing")
                json.insert(edit, QJsonDocument::fromJson("[" + value.toUtf8() + "]").array().at(0));
        }

        // The same input is read once only to validate and once to apply. The result and the
        // warning must be the same both times.
        for (bool apply : {false, true}) {
            warnings.clear();
            PIDConfig cfg(numberedValues());
            QCOMPARE(cfg.read(json, apply), ok);
            // At most one warning per read.
            QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList{warning});
            // A failed read, or a validation-only read, stores nothing.
            if (!ok || !apply)
                QCOMPARE(cfg.values(), numberedValues());
        }
    }

    // Several faults: only the first in key order is reported.
    void readReportsFirstFaultOnly()
    {
        // Two faults: key PIDI_Kp_v holds text, and PIDI_Ki_v is missing. PIDI_Kp_v comes first in
        // key order, so only its warning appears.
        QJsonObject json = completeObject();
        json.insert("PIDI_Kp_v", "12");
        json.remove("PIDI_Ki_v");
        PIDConfig cfg(numberedValues());
        QVERIFY(!cfg.read(json, true));
        QCOMPARE(warnings, QStringList{"PIDI_Kp_v should be a number."});
    }

    void readNormalisesToSixDigits_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("stored");
        QTest::newRow("integer") << 3.0 << "3";
        // The stored texts use six significant digits: 0.123456789 becomes "0.123457". An exponent
        // of 7 or below -4 switches to exponent form, as in "2e+07" and "1.5e-07".
        QTest::newRow("long fraction") << 0.123456789 << "0.123457";
        QTest::newRow("twenty million") << 2e7 << "2e+07";
        QTest::newRow("tiny") << 1.5e-7 << "1.5e-07";
        QTest::newRow("negative") << -25.05 << "-25.05";
    }
    void readNormalisesToSixDigits()
    {
        QFETCH(double, value);
        QFETCH(QString, stored);
        QJsonObject json = completeObject();
        json.insert("PIDV_Ki_i", value);
        PIDConfig cfg(numberedValues());
        QVERIFY(cfg.read(json, true));
        QCOMPARE(cfg.PIDV_Ki_i, stored);
        // An untouched key also took its new value, 0 + 0.5, so the whole record was stored, not
        // only the edited key.
        QCOMPARE(cfg.PIDI_Kp_v, QString("0.5"));
    }

    // Export and load again: texts that are not numbers come back as 0, the
    // rest with at most six significant digits; foreign members survive write.
    void roundTripThroughDocument()
    {
        auto values = numberedValues();
        // Keys 0, 5, 19 and 7 are given a long fraction, a non-number, an empty text and a
        // negative fraction.
        values[0] = "0.123456789";
        values[5] = "abc";
        values[19] = "";
        values[7] = "-1.1";
        const PIDConfig out(values);

        // The object starts with a string under a real key and a foreign member. write replaces
        // the first with a number and leaves "note" alone.
        QJsonObject json{{"PIDI_Kp_v", "old"}, {"note", 1}};
        out.write(json);
        QCOMPARE(json.value("note").toInt(), 1);
        QVERIFY(json.value("PIDI_Kp_v").isDouble());

        // The record goes through real JSON text, so the values are parsed back from serialized
        // numbers.
        const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Indented);
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
        QCOMPARE(err.error, QJsonParseError::NoError);

        // Starts from empty texts so every value must come from the document.
        PIDConfig in(std::array<QString, PIDConfig::KEY_COUNT>{});
        QVERIFY(in.read(doc.object(), true));
        auto expected = values;
        expected[0] = "0.123457";
        expected[5] = "0";
        // "abc" and the empty text were written as 0. "-1.1" and the integers come back unchanged.
        expected[19] = "0";
        QCOMPARE(in.values(), expected);
        // Every value in the document is a number, so no warning is raised.
        QVERIFY(warnings.isEmpty());
    }

    void diagramTitleAndPicture_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("fast");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QSize>("pictureSize");
        // Single mode titles end in a space where double mode has "fast". Each picture's size is
        // checked too, so a wrong resource is caught.
        QTest::newRow("CC single") << int(CC) << false << "PID controller CC " << ":/Images/Images/PIDControllerCC.png" << QSize(2021, 720);
        QTest::newRow("CC double") << int(CC) << true << "PID controller CC fast" << ":/Images/Images/PIDControllerCCFast.png" << QSize(2049, 725);
        QTest::newRow("CV single") << int(CV) << false << "PID controller CV " << ":/Images/Images/PIDControllerCV.png" << QSize(2021, 720);
        QTest::newRow("CV double") << int(CV) << true << "PID controller CV fast" << ":/Images/Images/PIDControllerCVFast.png" << QSize(1136, 540);
    }
    void diagramTitleAndPicture()
    {
        QFETCH(int, type);
        QFETCH(bool, fast);
        QFETCH(QString, title);
        QFETCH(QString, resource);
        QFETCH(QSize, pictureSize);

        QWidget owner;
        // Owned by `owner`, so it is deleted when owner leaves scope.
        auto* dialog = new PIDdialog(&owner);
        // Not shown until a type and mode are set.
        QVERIFY(!dialog->isVisible());
        dialog->setTypeAndMode(EnumPIDType(type), fast);

        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), title);
        const QImage picture(resource);
        QCOMPARE(picture.size(), pictureSize);
        auto* label = dialog->findChild<QLabel*>("labelImage");
        QVERIFY(label);
        // Both images are converted to ARGB32, so only pixels are compared, not storage formats.
        QCOMPARE(label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32),
                 picture.convertToFormat(QImage::Format_ARGB32));
        QVERIFY(label->hasScaledContents());
        QCOMPARE(label->maximumHeight(), 450);
        // The size is fixed at 1188×558 whatever the picture's own size, which ranges from
        // 1136×540 to 2049×725.
        QCOMPARE(dialog->size(), QSize(1188, 558));
        QCOMPARE(dialog->minimumSize(), QSize(1188, 558));
        QCOMPARE(dialog->maximumSize(), QSize(1188, 558));
    }

    void diagramModeChanges_data()
    {
        QTest::addColumn<int>("startType");
        QTest::addColumn<bool>("startFast");
        QTest::addColumn<QString>("call");   // "mode" or "type"
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("fast");
        QTest::addColumn<QString>("title");
        // setMode for the loop not shown leaves the title unchanged.
        QTest::newRow("mode of the other loop is ignored") << int(CC) << false << "mode" << int(CV) << true << "PID controller CC ";
        QTest::newRow("mode of the shown loop switches to double") << int(CC) << false << "mode" << int(CC) << true << "PID controller CC fast";
        QTest::newRow("mode of the shown loop switches to single") << int(CV) << true << "mode" << int(CV) << false << "PID controller CV ";
        // setType keeps the fast flag from the start state; the fast column is unused for the
        // "type" call.
        QTest::newRow("type keeps the double flag") << int(CC) << true << "type" << int(CV) << false << "PID controller CV fast";
    }
    void diagramModeChanges()
    {
        QFETCH(int, startType);
        QFETCH(bool, startFast);
        QFETCH(QString, call);
        QFETCH(int, type);
        QFETCH(bool, fast);
        QFETCH(QString, title);

        PIDdialog dialog(nullptr);
        dialog.setTypeAndMode(EnumPIDType(startType), startFast);
        // Hidden first so the visibility check shows the call itself showed the window.
        dialog.hide();
        if (call == "mode")
            dialog.setMode(EnumPIDType(type), fast);
        else
            dialog.setType(EnumPIDType(type));
        QCOMPARE(dialog.windowTitle(), title);
        QVERIFY(dialog.isVisible()); // every change shows the window again
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestPid)
#include "tst_pid.moc"
