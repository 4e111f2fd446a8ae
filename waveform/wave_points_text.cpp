#include "waveform/wave_points_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The longest text of one sample: "-1.23457e-308".
constexpr int LongestSample = 13;

// 5 to the power `k`, for k <= 22 (5^22 < 2^53).
std::uint64_t powerOf5(int k)
{
    std::uint64_t p = 1;
    while (k-- > 0)
        p *= 5;
    return p;
}

int readInt(const char *from, const char *to)
{
    int value = 0;
    std::from_chars(from, to, value);
    return value;
}

// True when the positive finite `v` lies exactly halfway between two numbers
// of six significant digits: Qt rounds it away from zero, to_chars to even.
// Such a v is a seven-digit decimal N * 10^k ending in 5 that a double holds
// exactly: an integer, or an odd number below 2^24 over a power of two (N
// must then hold 5^-k, and N < 10^7 leaves -k <= 10). Samples of a computed
// curve are neither, so the exact test below seldom runs.
bool isExactHalf(double v)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    std::uint64_t significand = bits & ((std::uint64_t(1) << 52) - 1);
    if ((bits >> 52) & 0x7ff)
        significand |= std::uint64_t(1) << 52;
    while (significand != 0 && (significand & 1) == 0)
        significand >>= 1;
    if (significand >= (std::uint64_t(1) << 24) && std::trunc(v) != v)
        return false;

    // Seven significant digits, correctly rounded: "d.dddddde+XX".
    char text[32];
    const char *end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, 6).ptr;
    if (text[7] != '5')
        return false;
    std::uint64_t n = std::uint64_t(text[0] - '0');
    for (int i = 2; i <= 7; ++i)
        n = n * 10 + std::uint64_t(text[i] - '0');
    const int k = readInt(text[9] == '+' ? text + 10 : text + 9, end) - 6;
    if (k >= 0) {
        // n is odd (it ends in 5): n * 10^k is a double when n * 5^k < 2^53.
        if (k > 22)
            return false;
        const std::uint64_t p = powerOf5(k);
        if (n > ((std::uint64_t(1) << 53) - 1) / p)
            return false;
        return v == std::ldexp(double(n * p), k);
    }
    if (-k > 10)
        return false;
    const std::uint64_t p = powerOf5(-k);
    if (n % p != 0)
        return false;
    return v == std::ldexp(double(n / p), k);
}

// Writes `v` at `out` as QString::number(v, 'g', 6) does; returns the end.
char *writeSample(char *out, double v)
{
    if (std::isnan(v)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    if (v == 0) {
        *out = '0';
        return out + 1;
    }
    if (v < 0) {
        *out++ = '-';
        v = -v;
    }
    if (std::isinf(v)) {
        std::memcpy(out, "inf", 3);
        return out + 3;
    }
    if (isExactHalf(v))
        v = std::nextafter(v, HUGE_VAL);

    // Six significant digits, correctly rounded: "d.ddddde+XX".
    char text[32];
    const char *end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, 5).ptr;
    char digits[6] = {text[0], text[2], text[3], text[4], text[5], text[6]};
    int count = 6;
    while (count > 1 && digits[count - 1] == '0')
        --count;
    const char *exponent = text + 7; // "e+XX"
    const int power = readInt(exponent[1] == '+' ? exponent + 2 : exponent + 1, end);

    if (power < -4 || power >= 6) {
        *out++ = digits[0];
        if (count > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, size_t(count - 1));
            out += count - 1;
        }
        std::memcpy(out, exponent, size_t(end - exponent));
        return out + (end - exponent);
    }
    if (power < 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = 0; i < -power - 1; ++i)
            *out++ = '0';
        std::memcpy(out, digits, size_t(count));
        return out + count;
    }
    for (int i = 0; i <= power; ++i)
        *out++ = i < count ? digits[i] : '0';
    if (count > power + 1) {
        *out++ = '.';
        std::memcpy(out, digits + power + 1, size_t(count - power - 1));
        out += count - power - 1;
    }
    return out;
}

} // namespace

QString wavePointsText(const QVector<double> &values)
{
    if (values.isEmpty())
        return QString();
    QString text(values.size() * (LongestSample + 1), Qt::Uninitialized);
    QChar *out = text.data();
    char sample[LongestSample + 8];
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0)
            *out++ = QLatin1Char(':');
        const char *end = writeSample(sample, values.at(i));
        for (const char *c = sample; c != end; ++c)
            *out++ = QLatin1Char(*c);
    }
    text.truncate(int(out - text.constData()));
    text.squeeze();
    return text;
}
