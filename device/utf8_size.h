#pragma once

#include <QString>
#include <QStringView>

// UTF-8 sizes counted on the UTF-16 text itself: a text of many megabytes is
// neither converted nor copied to learn how many bytes it takes on the wire
// or in a file.
class Utf8Size
{
public:
    // The UTF-8 size of `text`, as QString::toUtf8 writes it: a lone
    // surrogate counts as the one "?" that the conversion puts in its place.
    static qint64 of(QStringView text);
    // How many characters of `text`, from its start, fit in `bytes` of UTF-8
    // without parting a surrogate pair.
    static int charsWithin(QStringView text, qint64 bytes);
};
