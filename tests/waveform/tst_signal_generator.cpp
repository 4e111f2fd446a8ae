// The waveform generator window on its own (no supply): its form, its slots,
// the frequency and period fields with their corrections, and its
// validators over many redraws.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QValidator>
#include <QtTest>
#include <qcustomplot.h>

#include "support/generator_fixture.h"
#include "support/layout_check.h"
#include "ui_signalgenerator.h"
#include "waveform/editpoints.h"
#include "waveform/signal_descriptor.h"
#include "waveform/signalgenerator.h"

namespace {

QString shownText(QWidget *w)
{
    // A combo box has no text property, so its current item is read instead.
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->currentText();
    // Covers line edits, labels, buttons and check boxes alike; a widget without a text property
    // gives an empty string.
    return w->property("text").toString();
}

QStringList methodSignatures(const QMetaObject *meta, QList<QMetaMethod::Access> *access = nullptr)
{
    QStringList names;
    // Starting at methodOffset skips methods inherited from base classes, so only the class's own
    // slots are listed, in moc's declaration order; access is filled in parallel when given.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        names << QString::fromLatin1(meta->method(i).methodSignature());
        if (access)
            *access << meta->method(i).access();
    }
    return names;
}

} // namespace

class TestSignalGenerator : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every case; redrawPaintsOnlyChanges edits pointsY, and the marker counts and
    // values checked elsewhere rely on starting points.
    void init() { resetUserPoints(); }

    void formAsBuilt()
    {
        // Builds only the generated form on a plain dialog, so these are designer defaults; the
        // window later changes some of them (loop checked, frequency "1", trigger "OFF" in the
        // construction cases).
        QDialog dialog;
        Ui_SignalGenerator form;
        form.setupUi(&dialog);

        QCOMPARE(dialog.objectName(), QString("SignalGenerator"));
        QCOMPARE(dialog.size(), QSize(958, 657));
        QCOMPARE(dialog.windowTitle(), QString("Waveform Generator"));
        QVERIFY(dialog.styleSheet().contains("font-size: 10pt;"));
        QVERIFY(dialog.styleSheet().startsWith("*, *::separator, *::handle, *::tab-bar, *::tab, "
                                               "*::section {"));
        QVERIFY(!form.checkBoxRuntimeLoop->isChecked());
        QVERIFY(!form.lineEditGeneratorNPoints->isEnabled());
        QVERIFY(!form.pushButtonGeneratorExport->isEnabled());
        QVERIFY(!form.pushButtonGeneratorExport->autoDefault());
        QVERIFY(!form.pushButtonGeneratorExport->isDefault());
        QVERIFY(form.pushButtonRuntimeStop->autoDefault());
        QVERIFY(!form.pushButtonRuntimeApply->autoDefault());
        QVERIFY(form.pushButtonRuntimeApply->isDefault());
        QVERIFY(form.labelMaxThreasholdUnit->text().isEmpty());
        QVERIFY(form.labelTrigger->text().isEmpty());
        QVERIFY(form.lineEditConfigF->text().isEmpty());

        auto items = [](QComboBox *combo) {
            QStringList list;
            for (int i = 0; i < combo->count(); ++i)
                list << combo->itemText(i);
            return list;
        };
        QCOMPARE(items(form.comboBoxGeneratorSignal),
                 QStringList({"Sine", "Square", "Triangular", "Custom"}));
        QCOMPARE(items(form.comboBoxGeneratorInterpolation),
                 QStringList({"Linear", "Cubic", "Akima", "Bessel", "Pchip", "Quintic"}));
        QCOMPARE(items(form.comboBoxWaveformTriggerType), QStringList({"Start", "Points"}));
        // Translating again must not add items: the interpolation list stays at six.
        form.retranslateUi(&dialog);
        QCOMPARE(form.comboBoxGeneratorInterpolation->count(), 6);

        // The plot column, then the two groups with their rows.
        QCOMPARE(form.widgetPlot->parentWidget(), &dialog);
        QCOMPARE(form.lineEditConfigT->parentWidget(), form.groupBox);
        QCOMPARE(form.checkBoxRuntimeLoop->parentWidget(), form.groupBox_4);
        QCOMPARE(form.pushButtonRuntimeApply->parentWidget(), &dialog);
    }

    void slotsInOrder()
    {
        QList<QMetaMethod::Access> access;
        const QStringList names = methodSignatures(&SignalGenerator::staticMetaObject, &access);
        // Pins the full list and order of the window's own methods: 17 private slots, then
        // showEvent.
        QCOMPARE(names, QStringList({"on_lineEditConfigMinY_editingFinished()",
                                     "on_lineEditConfigMaxY_editingFinished()",
                                     "on_lineEditConfigF_editingFinished()",
                                     "on_lineEditConfigGain_editingFinished()",
                                     "on_lineEditConfigOffsetY_editingFinished()",
                                     "on_comboBoxGeneratorSignal_currentIndexChanged(int)",
                                     "on_lineEditRuntimeRepeat_editingFinished()",
                                     "on_checkBoxRuntimeLoop_clicked()",
                                     "on_pushButtonGeneratorExport_clicked()",
                                     "on_pushButtonRuntimeApply_clicked()",
                                     "on_lineEditGeneratorDutyCycle_editingFinished()",
                                     "on_lineEditGeneratorOffsetX_editingFinished()",
                                     "on_lineEditGeneratorA_editingFinished()",
                                     "on_pushButtonRuntimeStop_clicked()",
                                     "on_lineEditConfigT_editingFinished()",
                                     "on_comboBoxGeneratorInterpolation_currentIndexChanged(int)",
                                     "on_pushButtonGeneratorPointsEdit_clicked()",
                                     "showEvent(QShowEvent*)"}));
        // Indices 0 to 16 are the slots; index 17 is showEvent, the one public entry.
        for (int i = 0; i < 17; ++i)
            QCOMPARE(access[i], QMetaMethod::Private);
        QCOMPARE(access[17], QMetaMethod::Public);

        access.clear();
        // The point editor declares showEvent public and its cell slot private.
        QCOMPARE(methodSignatures(&EditPoints::staticMetaObject, &access),
                 QStringList({"showEvent(QShowEvent*)", "on_tableWidget_cellChanged(int,int)"}));
        QCOMPARE(access, QList<QMetaMethod::Access>({QMetaMethod::Public, QMetaMethod::Private}));
    }

    void construction_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("enabled");
        // Each row names a child of a shown window with the default sine signal: the square,
        // triangular and custom rows are hidden, and points, periods, trigger type and export are
        // disabled.
        QTest::newRow("offset") << "lineEditConfigOffsetY" << "0" << true << true;
        QTest::newRow("amplitude") << "lineEditConfigGain" << "1" << true << true;
        QTest::newRow("min threshold") << "lineEditConfigMinY" << "-3" << true << true;
        QTest::newRow("max threshold") << "lineEditConfigMaxY" << "3" << true << true;
        QTest::newRow("frequency") << "lineEditConfigF" << "1" << true << true;
        QTest::newRow("period") << "lineEditConfigT" << "1" << true << true;
        QTest::newRow("points") << "lineEditGeneratorNPoints" << "100000" << true << false;
        QTest::newRow("phase") << "lineEditGeneratorOffsetX" << "0" << true << true;
        QTest::newRow("duty cycle") << "lineEditGeneratorDutyCycle" << "50" << false << true;
        QTest::newRow("symmetry") << "lineEditGeneratorA" << "50" << false << true;
        QTest::newRow("periods") << "lineEditRuntimeRepeat" << "0" << true << false;
        QTest::newRow("loop") << "checkBoxRuntimeLoop" << "Infinite number of periods" << true
                              << true;
        QTest::newRow("signal") << "comboBoxGeneratorSignal" << "Sine" << true << true;
        QTest::newRow("interpolation") << "comboBoxGeneratorInterpolation" << "Linear" << false
                                       << true;
        QTest::newRow("edit points") << "pushButtonGeneratorPointsEdit" << "Edit" << false << true;
        QTest::newRow("trigger type") << "comboBoxWaveformTriggerType" << "Start" << true << false;
        QTest::newRow("trigger") << "labelTrigger" << "OFF" << true << true;
        QTest::newRow("offset unit") << "labelOffsetUnit" << "[A]" << true << true;
        QTest::newRow("max unit") << "labelMaxThreasholdUnit" << "[A]" << true << true;
        QTest::newRow("export") << "pushButtonGeneratorExport" << "Export" << true << false;
        QTest::newRow("stop") << "pushButtonRuntimeStop" << "Stop" << true << true;
        QTest::newRow("apply") << "pushButtonRuntimeApply" << "Apply" << true << true;
    }

    void construction()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, visible);
        QFETCH(bool, enabled);
        SignalGenerator generator;
        // isVisible is false for every child of an unshown window, so the visible column needs the
        // window shown and exposed.
        generator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&generator));
        auto *w = child<QWidget>(&generator, name.toLatin1().constData());
        QCOMPARE(shownText(w), text);
        QCOMPARE(w->isVisible(), visible);
        QCOMPARE(w->isEnabled(), enabled);
    }

    void constructionState()
    {
        SignalGenerator generator;
        // Unlike the bare form, the constructed window starts with loop checked.
        QVERIFY(child<QCheckBox>(&generator, "checkBoxRuntimeLoop")->isChecked());
        QVERIFY(!generator.isModal());
        QVERIFY(generator.acceptDrops());
        auto *plot = child<QCustomPlot>(&generator, "widgetPlot");
        QCOMPARE(plot->graphCount(), 2);
        QCOMPARE(plot->xAxis->label(), QString("t [s]"));
        QCOMPARE(plot->yAxis->label(), QString("Amplitude [A]"));
        // A 1 s period at 100000 samples per second gives 100000 samples in graph 0; graph 1, the
        // markers, stays hidden for sine.
        QCOMPARE(plot->graph(0)->dataCount(), 100000);
        QVERIFY(!plot->graph(1)->visible());
        // One period with a tenth of it on each side; the tenth is a float.
        QCOMPARE(plot->xAxis->range().lower, -double(0.1f));
        QCOMPARE(plot->xAxis->range().upper, 1 + double(0.1f));
        QCOMPARE(plot->yAxis->range().lower, -3.0);
        QCOMPARE(plot->yAxis->range().upper, 3.0);
    }

    void signalKindShowsItsRows_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("exportEnabled");
        // Sine shows none of the four optional rows; square adds only duty cycle, triangular only
        // symmetry, and custom the interpolation box and edit button plus export.
        QTest::newRow("sine") << 0 << QStringList() << false;
        QTest::newRow("square") << 1 << QStringList({"lineEditGeneratorDutyCycle"}) << false;
        QTest::newRow("triangular") << 2 << QStringList({"lineEditGeneratorA"}) << false;
        QTest::newRow("custom") << 3
                                << QStringList({"comboBoxGeneratorInterpolation",
                                                "pushButtonGeneratorPointsEdit"})
                                << true;
    }

    void signalKindShowsItsRows()
    {
        QFETCH(int, index);
        QFETCH(QStringList, shown);
        QFETCH(bool, exportEnabled);
        SignalGenerator generator;
        generator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&generator));
        child<QComboBox>(&generator, "comboBoxGeneratorSignal")->setCurrentIndex(index);
        // Each of the four optional widgets must be visible exactly when its name is in the row's
        // list.
        for (const char *name : {"lineEditGeneratorDutyCycle", "lineEditGeneratorA",
                                 "comboBoxGeneratorInterpolation", "pushButtonGeneratorPointsEdit"})
            QCOMPARE(child<QWidget>(&generator, name)->isVisible(), shown.contains(name));
        QCOMPARE(child<QPushButton>(&generator, "pushButtonGeneratorExport")->isEnabled(),
                 exportEnabled);
        auto *plot = child<QCustomPlot>(&generator, "widgetPlot");
        QCOMPARE(plot->graph(1)->visible(), index == 3);
        if (index == 3) {
            // The user points as markers: four of them, no line between.
            QCOMPARE(plot->graph(1)->dataCount(), 4);
            QCOMPARE(plot->graph(1)->lineStyle(), QCPGraph::lsNone);
            QCOMPARE(plot->graph(1)->scatterStyle().shape(), QCPScatterStyle::ssCircle);
            QCOMPARE(plot->graph(1)->scatterStyle().size(), 6.0);
            QCOMPARE(plot->graph(1)->pen().color(), QColor(Qt::red));
            QCOMPARE(plot->graph(1)->pen().widthF(), 2.0);
            QVERIFY(!plot->graph(1)->adaptiveSampling());
        }
    }

    // Markers follow gain, offset and phase, without the thresholds.
    void markersFollowGainOffsetAndPhase()
    {
        SignalGenerator generator;
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));
        child<QComboBox>(&generator, "comboBoxGeneratorSignal")->setCurrentIndex(3);
        typeInto(child<QLineEdit>(&generator, "lineEditConfigGain"), "10");
        typeInto(child<QLineEdit>(&generator, "lineEditConfigOffsetY"), "1");
        typeInto(child<QLineEdit>(&generator, "lineEditGeneratorOffsetX"), "90");
        auto data = child<QCustomPlot>(&generator, "widgetPlot")->graph(1)->data();
        QCOMPARE(data->size(), 4);
        // Phase 90 of 360 shifts by a quarter of the 1 s period, so the point at 0.1 moves to
        // -0.15; its y 0.5 times gain 10 plus offset 1 gives 6, past the max threshold 3, showing
        // markers are not clipped.
        QCOMPARE(data->at(1)->key, 0.1 - 0.25);
        QCOMPARE(data->at(1)->value, 6.0);
    }

    void periodAndFrequency_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("points");
        // Points are the period times 100000 samples per second; frequency 3 gives 33333.33
        // samples, kept whole as 33333, so the period shows 0.33333 while the typed frequency
        // stays 3.
        QTest::newRow("period 0.25") << "lineEditConfigT" << "0.25" << "4" << "0.25" << "25000";
        QTest::newRow("frequency 3") << "lineEditConfigF" << "3" << "3" << "0.33333" << "33333";
        QTest::newRow("period 0.3") << "lineEditConfigT" << "0.3" << "3.33333" << "0.3" << "30000";
        // Whole samples stay whole: the six digits shown are not read back.
        QTest::newRow("period 0.006") << "lineEditConfigT" << "0.006" << "166.667" << "0.006"
                                      << "600";
        QTest::newRow("period 0.011") << "lineEditConfigT" << "0.011" << "90.9091" << "0.011"
                                      << "1100";
        QTest::newRow("period 5") << "lineEditConfigT" << "5" << "0.2" << "5" << "500000";
    }

    void periodAndFrequency()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, frequency);
        QFETCH(QString, period);
        QFETCH(QString, points);
        SignalGenerator generator;
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));
        // The row's field receives the typed value; the other two fields must then follow from it.
        typeInto(child<QLineEdit>(&generator, field.toLatin1().constData()), typed);

        auto *f = child<QLineEdit>(&generator, "lineEditConfigF");
        auto *t = child<QLineEdit>(&generator, "lineEditConfigT");
        auto *n = child<QLineEdit>(&generator, "lineEditGeneratorNPoints");
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(f->text(), frequency);
            QCOMPARE(t->text(), period);
            QCOMPARE(n->text(), points);
            QCOMPARE(child<QCustomPlot>(&generator, "widgetPlot")->graph(0)->dataCount(),
                     points.toInt());
            // A show applies the period rule again, to the same result.
            generator.hide();
            generator.show();
        }
    }

    // Return or leaving a field corrects what the field cannot take, and
    // the slot then sees the corrected text.
    void badInputIsCorrected_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("corrected");
        // Letters and nan in the frequency fall back to 0.2, the 5 s period; 5000 clamps to 1000,
        // the 0.001 s limit; an empty period takes 0.001 and 6 clamps to 5.
        QTest::newRow("frequency letters") << 0 << "lineEditConfigF" << "abc" << "0.2";
        QTest::newRow("frequency too high") << 0 << "lineEditConfigF" << "5000" << "1000";
        QTest::newRow("frequency nan") << 0 << "lineEditConfigF" << "nan" << "0.2";
        QTest::newRow("period empty") << 0 << "lineEditConfigT" << "" << "0.001";
        QTest::newRow("period too long") << 0 << "lineEditConfigT" << "6" << "5";
        // A comma is not taken as a decimal point here, leaving 1.
        QTest::newRow("amplitude comma") << 0 << "lineEditConfigGain" << "1,5" << "1";
        QTest::newRow("offset nan") << 0 << "lineEditConfigOffsetY" << "nan" << "0";
        // inf is replaced by the largest double, shown with six significant digits.
        QTest::newRow("threshold inf") << 0 << "lineEditConfigMaxY" << "inf" << "1.79769e+308";
        QTest::newRow("phase too large") << 0 << "lineEditGeneratorOffsetX" << "400" << "360";
        QTest::newRow("duty negative") << 1 << "lineEditGeneratorDutyCycle" << "-5" << "0";
        QTest::newRow("symmetry letters") << 2 << "lineEditGeneratorA" << "x" << "50";
    }

    void badInputIsCorrected()
    {
        QFETCH(int, signal);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, corrected);
        SignalGenerator generator;
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));
        // The kind is chosen first because duty cycle shows only for square (1) and symmetry only
        // for triangular (2).
        child<QComboBox>(&generator, "comboBoxGeneratorSignal")->setCurrentIndex(signal);
        auto *edit = child<QLineEdit>(&generator, field.toLatin1().constData());
        QSignalSpy finished(edit, &QLineEdit::editingFinished);
        typeInto(edit, typed);
        QCOMPARE(edit->text(), corrected);
        // The correction and the slot come from a single editingFinished, not one before and one
        // after.
        QCOMPARE(finished.count(), 1);
        // Nothing that is not a number reaches the computed period.
        const auto data = child<QCustomPlot>(&generator, "widgetPlot")->graph(0)->data();
        QVERIFY(data->size() > 0);
        for (auto it = data->constBegin(); it != data->constEnd(); ++it)
            QVERIFY(std::isfinite(it->value) && std::isfinite(it->key));
    }

    // Leaving the field corrects it as Return does.
    void focusOutCorrects()
    {
        SignalGenerator generator;
        generator.show();
        QVERIFY(QTest::qWaitForWindowActive(&generator));
        auto *f = child<QLineEdit>(&generator, "lineEditConfigF");
        f->setFocus();
        f->selectAll();
        QTest::keyClicks(f, "abc");
        child<QLineEdit>(&generator, "lineEditConfigGain")->setFocus();
        // "abc" becomes 0.2 Hz once focus moves to the gain field, a 5 s period, so the points
        // field shows 5 s times 100000 = 500000.
        QTRY_COMPARE(f->text(), QString("0.2"));
        QCOMPARE(child<QLineEdit>(&generator, "lineEditGeneratorNPoints")->text(),
                 QString("500000"));
    }

    // Activations and redraws reuse the fields' validators instead of
    // piling up new ones.
    void validatorsDoNotPileUp()
    {
        SignalGenerator generator;
        const int before = generator.findChildren<QValidator *>().size();
        // Ten validators exist right after construction, one for each line edit except the points
        // field.
        QCOMPARE(before, 10);
        const QValidator *frequencyValidator =
            child<QLineEdit>(&generator, "lineEditConfigF")->validator();
        for (int i = 0; i < 200; ++i) {
            QEvent activate(QEvent::WindowActivate);
            // The activation redraws and goes no further.
            QVERIFY(QCoreApplication::sendEvent(&generator, &activate));
        }
        generator.updateParamsFromSignalDescriptor();
        // A full update from the descriptor after 200 activations still leaves exactly the
        // original count.
        QCOMPARE(generator.findChildren<QValidator *>().size(), before);
        // The rate did not change, so neither did the limits.
        QCOMPARE(child<QLineEdit>(&generator, "lineEditConfigF")->validator(), frequencyValidator);
        // Every line edit but the points field keeps a validator after all the redraws.
        for (QLineEdit *edit : generator.findChildren<QLineEdit *>())
            if (edit->objectName() != "lineEditGeneratorNPoints")
                QVERIFY2(edit->validator(), qPrintable(edit->objectName()));
    }

    // A redraw paints the plot only when something drawn changed: an
    // activation that changes nothing keeps the picture (no replot of half a
    // million samples), an edit replots once.
    void redrawPaintsOnlyChanges()
    {
        SignalGenerator generator;
        generator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&generator));
        child<QComboBox>(&generator, "comboBoxGeneratorSignal")->setCurrentIndex(3);
        auto *plot = child<QCustomPlot>(&generator, "widgetPlot");
        QSignalSpy replots(plot, &QCustomPlot::afterReplot);
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&generator, &activate);
        // Neither the activation nor showing the point editor changed anything drawn, so no replot
        // has fired yet.
        generator.findChild<EditPoints *>()->show();
        QCOMPARE(replots.count(), 0);

        typeInto(child<QLineEdit>(&generator, "lineEditConfigGain"), "2");
        QCOMPARE(replots.count(), 1);
        // Gain 2 times the start y 0.5 gives marker value 1.0 after exactly one replot.
        QCOMPARE(plot->graph(1)->data()->at(1)->value, 1.0);
        // The points changed behind the window (the editor, a file): the
        // next redraw sees it.
        pointsY[1] = 0.25;
        QCoreApplication::sendEvent(&generator, &activate);
        QCOMPARE(replots.count(), 2);
        // The new y 0.25 times gain 2 gives 0.5, drawn by the second replot.
        QCOMPARE(plot->graph(1)->data()->at(1)->value, 0.5);
    }

    // The plot takes the width the fields leave, at the window's own size
    // and enlarged; a field for one number never stretches far.
    void plotTakesTheFreeWidth()
    {
        SignalGenerator generator;
        generator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&generator));
        LayoutCheck check;
        check.window = &generator;
        check.plot = child<QCustomPlot>(&generator, "widgetPlot");
        // The designer size 958 by 657 and two larger windows are all checked; each fault comes
        // back as one line of text.
        check.sizes = {QSize(958, 657), QSize(1600, 900), QSize(1920, 1080)};
        const QStringList faults = layoutFaults(check);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    }

    void withoutWorkerApplyAndStopDoNothing()
    {
        QWidget parent;
        // Owned by parent and never shown, so it is deleted with parent at the end of the case.
        auto *generator = new SignalGenerator(&parent);
        QTest::mouseClick(child<QPushButton>(generator, "pushButtonRuntimeApply"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(generator, "pushButtonRuntimeStop"), Qt::LeftButton);
        // After both clicks the points field still shows the constructed 100000.
        QCOMPARE(child<QLineEdit>(generator, "lineEditGeneratorNPoints")->text(),
                 QString("100000"));
    }
};

// QTEST_MAIN creates the application the widgets need and runs each private slot; the moc include
// builds the meta-object for the Q_OBJECT class declared here.
QTEST_MAIN(TestSignalGenerator)
#include "tst_signal_generator.moc"
