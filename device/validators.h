#pragma once

#include <QValidator>
#include <QtGlobal>

// Keeps a line edit's whole number within [minimum, maximum]. Typing is never
// blocked: a text that is no integer or lies outside the range is only "not
// yet acceptable", and fixup replaces it by a value inside the range.
class ValidatorIntLimit : public QValidator
{
    Q_OBJECT

public:
    ValidatorIntLimit(qint64 defaultValue, qint64 minimum, qint64 maximum, QObject *parent = nullptr);

    State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;

private:
    qint64 m_default;
    qint64 m_min;
    qint64 m_max;
};

// The same for decimal numbers; fixup writes 6 significant digits, or as
// many as a bound needs to stay within it.
class ValidatorDoubleLimit : public QValidator
{
    Q_OBJECT

public:
    ValidatorDoubleLimit(double defaultValue, double minimum, double maximum, QObject *parent = nullptr);

    State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;

private:
    double m_default;
    double m_min;
    double m_max;
};
