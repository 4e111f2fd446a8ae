#pragma once

#include <QMetaType>
#include <QString>

// What the firmware window tells the main window about the supply's firmware
// and the firmware files kept beside the program.
//
// Every field has a defined value even when the supply's version could not be
// read (isValid false): no update is offered, the version numbers are 0 and
// no file is named.
class FirmwareVersionInfo
{
public:
    bool isValid = false;           // the supply's version has at least three "." parts
    bool isUpdateAvailable = false; // the firmware folder holds a newer image
    QString fileName;               // image to offer (no folder), empty when none qualified
    int major = 0;                  // the supply's version numbers
    int minor = 0;
    int patch = 0;
};

Q_DECLARE_METATYPE(FirmwareVersionInfo)

// Compares the supply's version text (`ps_data::fw_version`, for example
// "1.5.8") with the images "*FIRMWARE-PS-*.updt" in `folder`: the first one in
// the folder's listing whose version is greater is offered.
FirmwareVersionInfo findFirmwareUpdate(const QString &version, const QString &folder);
