#pragma once

#include <QMap>
#include <QObject>
#include <QString>

// The supply's refusal codes ("#NAK:" followed by the code) and the message
// the operator sees for each. A code without an entry yields an empty text.
class ErrorCodes : public QObject
{
    Q_OBJECT

public:
    explicit ErrorCodes(QObject *parent = nullptr);
    ~ErrorCodes() override;

    QMap<int, QString> codes;
};
