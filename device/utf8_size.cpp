#include "device/utf8_size.h"

#include <cstring>

namespace {

// The UTF-8 size of the character at `c`.
int charBytes(const char16_t *c, const char16_t *end)
{
    if (*c < 0x80)
        return 1;
    if (*c < 0x800)
        return 2;
    if (QChar::isSurrogate(*c)) {
        if (QChar::isHighSurrogate(*c) && c + 1 < end && QChar::isLowSurrogate(c[1]))
            return 4;
        // The conversion writes a lone surrogate as one "?".
        return 1;
    }
    return 3;
}

} // namespace

qint64 Utf8Size::of(QStringView text)
{
    const char16_t *c = text.utf16();
    const char16_t *end = c + text.size();
    qint64 bytes = 0;
    while (c < end) {
        // Four ASCII characters at a time where it can.
        if (end - c >= 4) {
            quint64 four;
            std::memcpy(&four, c, sizeof four);
            if ((four & Q_UINT64_C(0xFF80FF80FF80FF80)) == 0) {
                bytes += 4;
                c += 4;
                continue;
            }
        }
        const int n = charBytes(c, end);
        bytes += n;
        c += n == 4 ? 2 : 1;
    }
    return bytes;
}

int Utf8Size::charsWithin(QStringView text, qint64 bytes)
{
    const char16_t *start = text.utf16();
    const char16_t *end = start + text.size();
    // No UTF-16 unit takes more than three bytes.
    if (qint64(text.size()) * 3 <= bytes)
        return int(text.size());
    const char16_t *c = start;
    qint64 used = 0;
    while (c < end) {
        const int n = charBytes(c, end);
        if (used + n > bytes)
            break;
        used += n;
        c += n == 4 ? 2 : 1;
    }
    return int(c - start);
}
