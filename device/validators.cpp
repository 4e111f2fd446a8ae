#include "device/validators.h"

#include <QLocale>
#include <QString>

#include <cmath>

ValidatorIntLimit::ValidatorIntLimit(qint64 defaultValue, qint64 minimum, qint64 maximum,
                                     QObject *parent)
    : QValidator(parent), m_default(defaultValue), m_min(minimum), m_max(maximum)
{
}

QValidator::State ValidatorIntLimit::validate(QString &input, int &pos) const
{
    Q_UNUSED(pos);
    bool ok = false;
    const qint64 value = input.toLongLong(&ok, 10);
    if (!ok || value < m_min || value > m_max)
        return Intermediate;
    return Acceptable;
}

void ValidatorIntLimit::fixup(QString &input) const
{
    // Each test looks at the number parsed here, not at what an earlier test
    // wrote, so a text that is no number can still end at a bound.
    bool ok = false;
    const qint64 value = input.toLongLong(&ok, 10);
    if (!ok)
        input = QString::number(m_default);
    if (value < m_min)
        input = QString::number(m_min);
    if (value > m_max)
        input = QString::number(m_max);
}

ValidatorDoubleLimit::ValidatorDoubleLimit(double defaultValue, double minimum, double maximum,
                                           QObject *parent)
    : QValidator(parent), m_default(defaultValue), m_min(minimum), m_max(maximum)
{
}

QValidator::State ValidatorDoubleLimit::validate(QString &input, int &pos) const
{
    Q_UNUSED(pos);
    bool ok = false;
    const double value = input.toDouble(&ok);
    // "nan" parses as a double but is no value for a numeric field.
    if (!ok || std::isnan(value) || value < m_min || value > m_max)
        return Intermediate;
    return Acceptable;
}

namespace {

// A bound as fixup writes it: 6 significant digits, unless those lie past
// the bound (a maximum of 0.1234567 would become 0.123457), which the field
// would refuse again; then all the digits the bound needs.
QString boundText(double bound, bool isMaximum)
{
    const QString text = QString::number(bound, 'g', 6);
    const double written = text.toDouble();
    if (isMaximum ? written <= bound : written >= bound)
        return text;
    return QString::number(bound, 'g', QLocale::FloatingPointShortest);
}

} // namespace

void ValidatorDoubleLimit::fixup(QString &input) const
{
    bool ok = false;
    double value = input.toDouble(&ok);
    if (!ok || std::isnan(value)) {
        value = 0.0;
        input = QString::number(m_default, 'g', 6);
    }
    if (value < m_min)
        input = boundText(m_min, false);
    if (value > m_max)
        input = boundText(m_max, true);
}
