/*
 * Writes a JSON object holding every key from PIDConfig::keys(), the first with firstGain and each
 * next one 1 more (1.5, 2.5, 3.5, …), and returns false when the file cannot be opened or nothing
 * is written.
 */
#include "pid_files.h"

#include "config/pidconfig.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

bool writePidConfigFile(const QString &path, double firstGain)
{
    QJsonObject object;
    double value = firstGain;
    for (const char *key : PIDConfig::keys()) {
        object.insert(QString::fromLatin1(key), value);
        value += 1.0;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(QJsonDocument(object).toJson()) > 0;
}
