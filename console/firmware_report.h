#pragma once

#include <QString>

class QTextBrowser;

// Appends a text of an upload run to the firmware window's report: always at
// its end, in lines of at most a few thousand characters, keeping only the
// report's last characters, and painted at once (a run holds the window's
// event loop between most of its texts).
void appendFirmwareReport(QTextBrowser *browser, const QString &text);
