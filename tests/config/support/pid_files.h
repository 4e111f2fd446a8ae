#pragma once

#include <QString>

// Writes a valid JSON PID configuration (all 20 keys as numbers) to `path`.
bool writePidConfigFile(const QString &path, double firstGain = 1.5);
