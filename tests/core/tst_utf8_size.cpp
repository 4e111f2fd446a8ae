// UTF-8 sizes counted on the text must be the sizes toUtf8 writes, lone
// surrogates included, and a cut by size must never part a surrogate pair.

#include "device/utf8_size.h"

#include <QtTest>

class TestUtf8Size : public QObject
{
    Q_OBJECT

private slots:
    void sizeAndCutMatchTheConversion_data();
    void sizeAndCutMatchTheConversion();
};

namespace {

// Appends each UTF-16 unit separately, so lone surrogates can sit anywhere in the text, which a
// UTF-8 literal could not express.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (char16_t u : list)
        text += QChar(u);
    return text;
}

} // namespace

void TestUtf8Size::sizeAndCutMatchTheConversion_data()
{
    QTest::addColumn<QString>("text");

    const QString pair = units({0xD83D, 0xDE00});
    QTest::newRow("empty") << QString();
    // Nine letters, so one is left over after every full group of four.
    QTest::newRow("ASCII past the four-at-a-time run") << QString("abcdefghi");
    QTest::newRow("two and three bytes") << QString::fromUtf8("aé€中b");
    QTest::newRow("surrogate pairs") << ("ab" + pair + pair + "c");
    QTest::newRow("lone high at the end") << ("abc" + units({0xD800}));
    QTest::newRow("lone high before a letter") << ("a" + units({0xD800}) + "bcdefg");
    QTest::newRow("lone low") << (units({0xDC00}) + "abcd" + units({0xDFFF}));
    QTest::newRow("high, then a pair") << units({0xD800, 0xD800, 0xDC00});
    QTest::newRow("high before a wide letter") << units({0xDBFF, 0x4E2D});
    QTest::newRow("lone surrogate inside ASCII runs") << ("abcdefgh" + units({0xDC00}) + "ijklmnop");
}

void TestUtf8Size::sizeAndCutMatchTheConversion()
{
    QFETCH(QString, text);
    // The reference size is whatever toUtf8 writes, so each row checks agreement with the
    // conversion rather than a hand count.
    const qint64 size = text.toUtf8().size();
    QCOMPARE(Utf8Size::of(text), size);

    // Tries every room from zero to one byte past the whole text; for "ab", two pairs and "c" the
    // size is 2 + 4 + 4 + 1 = 11, so rooms 0 to 12 are tried.
    for (qint64 bytes = 0; bytes <= size + 1; ++bytes) {
        const int chars = Utf8Size::charsWithin(text, bytes);
        QVERIFY(chars >= 0 && chars <= text.size());
        QVERIFY2(text.left(chars).toUtf8().size() <= bytes, qPrintable(QString::number(bytes)));
        // Once the whole text fits, there is no following character whose width could be checked.
        if (chars == text.size())
            continue;
        // Never between the halves of a pair, and no room for the next
        // character (a pair whole).
        QVERIFY(!(chars > 0 && text.at(chars - 1).isHighSurrogate() && text.at(chars).isLowSurrogate()));
        // Width in units of the character after the cut: 2 only for a high surrogate followed by a
        // low one, 1 otherwise, including a lone high.
        const int next = text.at(chars).isHighSurrogate() && chars + 1 < text.size()
                                 && text.at(chars + 1).isLowSurrogate()
                             ? 2
                             : 1;
        // Proves the cut is the longest that fits: in "ab", pair, pair, "c" with 5 bytes, "ab"
        // takes 2 bytes and adding the pair needs 6, so the cut stays at 2.
        QVERIFY2(text.left(chars + next).toUtf8().size() > bytes, qPrintable(QString::number(bytes)));
    }
}

QTEST_MAIN(TestUtf8Size)
#include "tst_utf8_size.moc"
