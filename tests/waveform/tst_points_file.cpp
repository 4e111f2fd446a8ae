// The points file: saving, reading back, and every bad file with its message,
// leaving the points and the waveform as they were.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "widgets/message_box.h"
#include "waveform/points_file.h"
#include "waveform/synthesis.h"

namespace {

// A pipe at `path`, made anew.
bool makePipe(const QString &path)
{
    // Removing first is needed because mkfifo fails on a path that already exists, which would
    // make the result false when a case runs twice in the same directory; 0600 gives only the
    // owner read and write.
    QFile::remove(path);
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Uses lstat, not stat, so a symlink pointing at a pipe is reported as not a pipe; any lstat
// failure, such as a missing path, also gives false.
bool isPipe(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// One warning box as the hook received it; the icon is not kept because the hook records warning
// boxes only.
struct Box
{
    QWidget *parent;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// The points every case starts from, restored by init; failed loads and saves are checked against
// them to show nothing changed, and a default-descriptor save writes exactly these four pairs.
const QVector<double> START_X{0, 0.1, 0.5, 1.0};
const QVector<double> START_Y{0, 0.5, 0.5, 0};

// A descriptor whose fields all differ from what a good file sets.
SignalDescriptor editedDescriptor()
{
    SignalDescriptor d;
    d.signal = 1;
    d.minY = -2;
    d.maxY = 2.5;
    d.f = 7;
    d.nPoints = 14285;
    d.gain = 3;
    d.offsetY = 0.25;
    d.offsetX = 0.01;
    d.dutyCycle = 0.3;
    d.symmetry = 0.2;
    d.repeat = 4;
    d.loop = false;
    return d;
}

// Exact equality over every field a load may touch, time and values included, so a failed load can
// be shown to leave the descriptor as it was and a good one to change only the expected fields.
bool sameFields(const SignalDescriptor &a, const SignalDescriptor &b)
{
    return a.signal == b.signal && a.minY == b.minY && a.maxY == b.maxY && a.f == b.f
           && a.nPoints == b.nPoints && a.gain == b.gain && a.offsetY == b.offsetY
           && a.offsetX == b.offsetX && a.dutyCycle == b.dutyCycle && a.symmetry == b.symmetry
           && a.repeat == b.repeat && a.loop == b.loop && a.time == b.time && a.values == b.values;
}

} // namespace

class TestPointsFile : public QObject
{
    Q_OBJECT

private:
    // One directory for the whole run; writeFile reuses names such as good.json and bad.json, and
    // WriteOnly truncates, so each row sees only its own content.
    QTemporaryDir dir;
    // Parent handed to every open, load and save; tests compare a box's parent against it.
    QWidget window;
    // Warning boxes caught by the hook since the last init.
    QList<Box> boxes;

    // Returns an empty string when the file cannot be opened or fewer bytes than the content were
    // written, so callers check the result with isEmpty.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return QString();
        return path;
    }

    // The whole drop, as the window runs it.
    bool load(const QString &path, SignalDescriptor *d, double rate = 100000, QString *last = nullptr)
    {
        QString lastFilePath;
        QJsonObject object;
        // The && skips loadPoints when opening fails, so an unopened file never reaches the
        // descriptor; lastFilePath is copied out either way, letting a test see what the open step
        // recorded.
        const bool ok = openPointsFile(&window, path, &lastFilePath, &object)
                        && loadPoints(&window, object, d, rate);
        if (last)
            *last = lastFilePath;
        return ok;
    }

private slots:
    void init()
    {
        // Each case starts from the same points and no recorded boxes; the hook stands in for the
        // real message box so nothing waits for a click, keeps only warning-icon boxes and answers
        // Ok.
        pointsX = START_X;
        pointsY = START_Y;
        boxes.clear();
        message_box::hook() = [this](QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                     const QString &text, QMessageBox::StandardButtons buttons) {
            if (icon == QMessageBox::Warning)
                boxes.append({parent, title, text, buttons});
            return QMessageBox::Ok;
        };
    }

    // Clears the hook after each case so boxes raised outside a case are not appended to boxes.
    void cleanup() { message_box::hook() = nullptr; }

    // The save must produce this exact 133-byte indented text, four-space indent and trailing
    // newline; the load then overwrites the one-pair points with the file's. A good load resets
    // repeat to 0, signal to 3, loop to true, gain to 1 and both offsets to 0, and sets f to 1
    // over the largest x (1.0 gives 1), while minY, maxY, nPoints, dutyCycle and symmetry keep
    // their edited values.
    void startPointsSaveAndLoadBack()
    {
        const QString path = dir.filePath("start.json");
        QVERIFY(savePointsFile(&window, SignalDescriptor(), path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QCOMPARE(text.size(), 133);
        QCOMPARE(text, QByteArray("{\n    \"x\": [\n        0,\n        0.1,\n        0.5,\n        1\n"
                                  "    ],\n    \"y\": [\n        0,\n        0.5,\n        0.5,\n"
                                  "        0\n    ]\n}\n"));

        pointsX = {3};
        pointsY = {4};
        SignalDescriptor d = editedDescriptor();
        QString last;
        QVERIFY(load(path, &d, 100000, &last));
        QVERIFY(boxes.isEmpty());
        QCOMPARE(last, path);
        QCOMPARE(pointsX, START_X);
        QCOMPARE(pointsY, START_Y);
        SignalDescriptor expected = editedDescriptor();
        expected.repeat = 0;
        expected.signal = 3;
        expected.loop = true;
        expected.f = 1;
        expected.gain = 1;
        expected.offsetY = 0;
        expected.offsetX = 0;
        QVERIFY(sameFields(d, expected));
    }

    // The x order does not matter and duplicates are allowed; with unequal lengths only the first
    // min(len) pairs are kept, so in "5 x, 3 y" the 9 and 10 are dropped and the largest kept x
    // 0.25 gives f 4. Unknown keys such as "z" are ignored. The allowed largest x is 0.001 to 5 at
    // rate 100000 and 0.00256 to 12.8 at 39062.5, i.e. 100 to 500000 samples in both cases.
    void goodFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QVector<double>>("x");
        QTest::addColumn<QVector<double>>("y");
        QTest::addColumn<double>("f");

        QTest::newRow("unsorted") << QByteArray(R"({"x": [1, 0.5, 0], "y": [0, 1, 2]})") << 100000.0
                                  << QVector<double>{1, 0.5, 0} << QVector<double>{0, 1, 2} << 1.0;
        QTest::newRow("duplicate x") << QByteArray(R"({"x": [0, 0.5, 0.5], "y": [0, 1, 2]})") << 100000.0
                                     << QVector<double>{0, 0.5, 0.5} << QVector<double>{0, 1, 2} << 2.0;
        QTest::newRow("3 x, 5 y") << QByteArray(R"({"x": [0, 0.2, 0.25], "y": [1, 2, 3, 4, 5]})")
                                  << 100000.0 << QVector<double>{0, 0.2, 0.25} << QVector<double>{1, 2, 3}
                                  << 4.0;
        QTest::newRow("5 x, 3 y") << QByteArray(R"({"x": [0, 0.2, 0.25, 9, 10], "y": [1, 2, 3]})")
                                  << 100000.0 << QVector<double>{0, 0.2, 0.25} << QVector<double>{1, 2, 3}
                                  << 4.0;
        QTest::newRow("shortest period") << QByteArray(R"({"x": [0, 0.001], "y": [0, 1], "z": 5})")
                                         << 100000.0 << QVector<double>{0, 0.001} << QVector<double>{0, 1}
                                         << 1000.0;
        QTest::newRow("longest period") << QByteArray(R"({"x": [5, -1], "y": [0, 1]})") << 100000.0
                                        << QVector<double>{5, -1} << QVector<double>{0, 1} << 0.2;
        QTest::newRow("TELU longest period") << QByteArray(R"({"x": [0, 12.8], "y": [0, 1]})") << 39062.5
                                             << QVector<double>{0, 12.8} << QVector<double>{0, 1}
                                             << 1 / 12.8;
    }

    void goodFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(double, rate);
        QFETCH(QVector<double>, x);
        QFETCH(QVector<double>, y);
        QFETCH(double, f);
        // Every row writes the same name; WriteOnly truncates the previous row's file.
        const QString path = writeFile("good.json", content);
        QVERIFY(!path.isEmpty());
        SignalDescriptor d = editedDescriptor();
        QVERIFY(load(path, &d, rate));
        QVERIFY(boxes.isEmpty());
        QCOMPARE(pointsX, x);
        QCOMPARE(pointsY, y);
        QCOMPARE(d.f, f);
        // Every good file switches the descriptor to signal 3 whatever it was before.
        QCOMPARE(d.signal, 3);
    }

    // A file whose x runs far past its y keeps the pairs only: the numbers
    // past them are checked but not held, neither during the load nor after.
    void longerListKeepsOnlyThePairs()
    {
        // x ends up with 400003 numbers (0.5, 1 and 400001 ones) against two y values.
        const QByteArray ones = QByteArray("1,").repeated(400000) + "1";
        const QString path = writeFile("long_x.json", "{\"x\": [0.5, 1, " + ones + "], \"y\": [1, 2]}");
        QVERIFY(!path.isEmpty());
        SignalDescriptor d = editedDescriptor();
        QVERIFY(load(path, &d));
        QVERIFY(boxes.isEmpty());
        QCOMPARE(pointsX, QVector<double>({0.5, 1}));
        QCOMPARE(pointsY, QVector<double>({1, 2}));
        // A capacity under 1000 shows the kept vector was sized by the pairs, not by the 400003
        // numbers of x.
        QVERIFY2(pointsX.capacity() < 1000, qPrintable(QString::number(pointsX.capacity())));
    }

    void badFiles_data()
    {
        // The three sentinel values are turned into a path by badFiles instead of being written to
        // a file.
        QTest::addColumn<QByteArray>("content");  // "<none>": no such file; "<empty>": empty path; "<pipe>": a pipe
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("message");     // %1 is the path
        QTest::addColumn<bool>("windowParent");

        // Shared by every row whose largest kept x falls outside 0.001 to 5 at rate 100000.
        const QString range = QStringLiteral("x should have its largest value between 0.001 and 5.");
        QTest::newRow("no such file") << QByteArray("<none>") << 100000.0 << "Couldn't open %1." << true;
        QTest::newRow("a pipe, never waited on") << QByteArray("<pipe>") << 100000.0 << "Couldn't open %1." << true;
        QTest::newRow("empty path") << QByteArray("<empty>") << 100000.0 << "%1 is empty." << true;
        QTest::newRow("not JSON") << QByteArray("x = [0, 1]") << 100000.0 << "Couldn't parse %1." << true;
        // A valid object padded past 48 MiB is refused with the parse message, so the size alone
        // decides this row.
        QTest::newRow("over 48 MiB")
            << (QByteArray(R"({"x": [0, 1], "y": [0, 1]})") + QByteArray(48 * 1024 * 1024, ' '))
            << 100000.0 << "Couldn't parse %1." << true;
        // More pairs than a period has samples; a longer x alone is no more
        // points.
        const QByteArray many = "[" + QByteArray("1,").repeated(500000) + "1]";
        // many holds 500001 ones, so this row has 500001 pairs, one more than the limit.
        QTest::newRow("500001 points") << QByteArray("{\"x\": " + many + ", \"y\": " + many + "}")
                                       << 100000.0 << "x and y should hold at most 500000 points." << true;
        // Here x has 500003 numbers but y only two, so just [0, 6] is kept; the count limit does
        // not trigger and the largest x 6 fails the range instead.
        QTest::newRow("500001 x, 2 y, largest x 6")
            << QByteArray("{\"x\": [0, 6, " + many.mid(1) + ", \"y\": [1, 2]}") << 100000.0 << range
            << true;
        // Rows whose object lacks a usable x or y expect a box with no parent; open, parse, count
        // and range errors expect the window.
        QTest::newRow("bare array") << QByteArray("[0, 1]") << 100000.0 << "x should be an array." << false;
        QTest::newRow("no x") << QByteArray(R"({"y": [0, 1]})") << 100000.0 << "x should be an array."
                              << false;
        QTest::newRow("x not numbers") << QByteArray(R"({"x": [0, "a"], "y": [0, 1]})") << 100000.0
                                       << "x should be an array of double at index 1." << false;
        QTest::newRow("no y") << QByteArray(R"({"x": [0, 1]})") << 100000.0 << "y should be an array."
                              << false;
        QTest::newRow("y not numbers") << QByteArray(R"({"x": [0, 1], "y": [0, null]})") << 100000.0
                                       << "y should be an array of double at index 1." << false;
        // An empty x has no largest value and is reported with the range message.
        QTest::newRow("x empty") << QByteArray(R"({"x": [], "y": []})") << 100000.0 << range << true;
        QTest::newRow("largest x 0") << QByteArray(R"({"x": [0], "y": [1]})") << 100000.0 << range << true;
        QTest::newRow("largest x -1") << QByteArray(R"({"x": [-2, -1], "y": [1, 2]})") << 100000.0 << range
                                      << true;
        QTest::newRow("largest x 1000") << QByteArray(R"({"x": [0, 1000], "y": [1, 2]})") << 100000.0
                                        << range << true;
        QTest::newRow("largest x 1e308") << QByteArray(R"({"x": [0, 1e308], "y": [1, 2]})") << 100000.0
                                         << range << true;
        QTest::newRow("just over 5 s") << QByteArray(R"({"x": [0, 5.000001], "y": [1, 2]})") << 100000.0
                                       << range << true;
        // At 39062.5 the upper bound is 12.8 s, so 20 s fails where a 100000 rate would report 5
        // as the limit.
        QTest::newRow("TELU 20 s") << QByteArray(R"({"x": [0, 20], "y": [1, 2]})") << 39062.5
                                   << "x should have its largest value between 0.00256 and 12.8." << true;
    }

    void badFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(double, rate);
        QFETCH(QString, message);
        QFETCH(bool, windowParent);
        QString path;
        if (content == "<none>") {
            path = dir.filePath("missing.json");
        } else if (content == "<pipe>") {
            path = dir.filePath("pipe.json");
            // No writer ever opens the pipe; the load must fail with the open message instead of
            // blocking.
            QVERIFY(makePipe(path));
        } else if (content != "<empty>") {
            path = writeFile("bad.json", content);
        }

        SignalDescriptor d = editedDescriptor();
        QVERIFY(!load(path, &d, rate));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("JSON error"));
        // Messages with %1 get the path filled in, e.g. "Couldn't open <dir>/missing.json."; the
        // others are compared as written.
        QCOMPARE(boxes[0].text, message.contains("%1") ? message.arg(path) : message);
        QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(boxes[0].parent, windowParent ? &window : nullptr);
        // A failed load of any kind leaves the points and every descriptor field exactly as they
        // were.
        QCOMPARE(pointsX, START_X);
        QCOMPARE(pointsY, START_Y);
        QVERIFY(sameFields(d, editedDescriptor()));
    }

    void saveWritesTheFirstPairsOnly()
    {
        // Three x against two y: the save keeps the first two pairs and drops x 1.
        pointsX = {0, 0.5, 1};
        pointsY = {2, 3};
        // Compared with Qt's own indented JSON of the expected object, the same format the save
        // writes to disk.
        QCOMPARE(pointsFileText(SignalDescriptor()),
                 QJsonDocument(QJsonObject{{"x", QJsonArray{0, 0.5}}, {"y", QJsonArray{2, 3}}})
                     .toJson(QJsonDocument::Indented));
    }

    void saveThatCannotOpenSaysSo()
    {
        // The parent directory does not exist; the save must fail without creating it.
        const QString path = dir.filePath("missing/points.json");
        QVERIFY(!savePointsFile(&window, SignalDescriptor(), path));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("JSON error"));
        QCOMPARE(boxes[0].text, "Couldn't open " + path + ".");
        QCOMPARE(boxes[0].parent, &window);
        QVERIFY(!QFileInfo::exists(dir.filePath("missing")));

        // A pipe under the chosen name is neither written into nor replaced.
        const QString pipe = dir.filePath("saved-pipe.json");
        QVERIFY(makePipe(pipe));
        boxes.clear();
        QVERIFY(!savePointsFile(&window, SignalDescriptor(), pipe));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, "Couldn't open " + pipe + ".");
        QVERIFY(isPipe(pipe));
    }

    void failedWriteKeepsTheFormerFile()
    {
        const QString path = writeFile("former.json", "former");
        QVERIFY(!path.isEmpty());
        // A file size limit makes the write fail part way, as a full disk would.
        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 40;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool saved_ok = savePointsFile(&window, SignalDescriptor(), path);
        // The limit and handler are restored before any check, since a failing QVERIFY returns
        // early and would leave the process limited.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previousHandler);

        QVERIFY(!saved_ok);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, "Couldn't write " + path + ".");
        QCOMPARE(boxes[0].parent, &window);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The original six bytes survive, and no other file starting with former.json remains
        // beside it.
        QCOMPARE(file.readAll(), QByteArray("former"));
        QCOMPARE(QDir(dir.path()).entryList({"former.json*"}, QDir::Files), QStringList{"former.json"});
    }
};

// QTEST_MAIN creates the application and runs every private slot in order; the moc include is
// needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestPointsFile)
#include "tst_points_file.moc"
