/*
 * Splits the supply's version text into three numbers, then walks the "*.updt" images in the
 * folder, strips the decorations from each name to read its version, and returns at the first
 * image whose version is greater than the supply's.
 */
#include "console/firmware_version_info.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "logging/loggers.h"

namespace {

// A version text's first three "."-separated numbers; a part that is not a
// decimal integer counts as 0.
struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;

    // Compares field by field: 1.6.0 > 1.5.9, because minor 6 against 5 decides before patch is
    // looked at.
    bool operator>(const Version &o) const
    {
        if (major != o.major)
            return major > o.major;
        if (minor != o.minor)
            return minor > o.minor;
        return patch > o.patch;
    }
};

Version versionOf(const QStringList &parts)
{
    return Version{parts.at(0).toInt(nullptr, 10), parts.at(1).toInt(nullptr, 10),
                   parts.at(2).toInt(nullptr, 10)};
}

} // namespace

FirmwareVersionInfo findFirmwareUpdate(const QString &version, const QString &folder)
{
    FirmwareVersionInfo info;
    const QStringList parts = version.split('.');
    firmwareUpdateDialogLogger->debug("Detected firmware version = {}", version);
    if (parts.size() < 3) {
        firmwareUpdateDialogLogger->debug("The detected remote firmware version is wrong, the size is {}",
                                          parts.size());
        return info;
    }

    const Version remote = versionOf(parts);
    info.isValid = true;
    info.major = remote.major;
    info.minor = remote.minor;
    info.patch = remote.patch;

    // Listing order as the folder delivers it: the first newer image wins.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QStringList{QStringLiteral("*.updt")}, QDir::Files, QDir::Unsorted);
    QString candidate;
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (!entry.isFile() || !name.contains(QLatin1String("FIRMWARE-PS-")))
            continue;
        QString versionText = name;
        // remove() drops every occurrence, so "FIRMWARE-PS-1.6.0-FULL.updt" becomes "1.6.0".
        versionText.remove(QStringLiteral("FIRMWARE-PS-"));
        versionText.remove(QStringLiteral("-FULL"));
        versionText.remove(QStringLiteral("-STANDARD"));
        versionText.remove(QStringLiteral(".updt"));
        const QStringList fileParts = versionText.split('.');
        if (fileParts.size() < 3)
            continue;
        const Version local = versionOf(fileParts);
        // The name is rebuilt with "-STANDARD" whatever variant was read.
        candidate = "FIRMWARE-PS-" + versionText + "-STANDARD.updt";
        if (local > remote) {
            firmwareUpdateDialogLogger->info("Detected local firmware version = {}", candidate);
            info.isUpdateAvailable = true;
            info.fileName = candidate;
            return info;
        }
    }
    // With nothing newer, this is the last qualifying image's name and no update is flagged.
    info.fileName = candidate;
    return info;
}
