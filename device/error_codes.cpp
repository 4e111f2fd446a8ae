/*
 * Turns the supply's refusal codes into the operator's messages: the constructor fills the public
 * map once from a fixed table, then logs every entry at debug level and a creation notice at info
 * level. Callers read `codes` directly, so a code without an entry is simply absent, and
 * QMap::value gives an empty text for it.
 */
#include "device/error_codes.h"

#include "logging/loggers.h"

#include <utility>

ErrorCodes::ErrorCodes(QObject *parent) : QObject(parent)
{
    // Static, so the pairs are built once per process; each Latin-1 text is turned into a QString
    // as it is inserted. Codes -1 and 99 carry the same text under distinct keys.
    static const std::pair<int, const char *> table[] = {
        {-1, "Unknown Error"},
        {1, "Unknown Command"},
        {2, "Unknown Parameter"},
        {3, "Index Out Of Range"},
        {4, "Not Enough Arguments"},
        {5, "Privilege Level Requirement not met"},
        {6, "Save Error"},
        {7, "Invalid Password"},
        {8, "Unit in Fault"},
        {9, "Unit Already ON"},
        {10, "Setpoint is Out of Hardware Limits"},
        {11, "Setpoint is Out of Software Limits"},
        {12, "Setpoint is Not A Number"},
        {13, "Unit is OFF"},
        {14, "Slew Rate: Out of Limits"},
        {15, "Device in Local Mode"},
        {16, "Unit is Not Generating a Waveform"},
        {17, "Unit is Currently Generating a Waveform"},
        {18, "Unit is Not in Local Mode"},
        {19, "Loop Mode Already Set"},
        {20, "Loop mode is not the same that uses the variable required to change"},
        {21, "Module is On"},
        {22, "Module is not in normal update mode"},
        {23, "Float mode already set to desired value"},
        {24, "Unknown sub-command for SFP command"},
        {25, "Unknown feature or feature not available for actual module (AIN,TRIG)"},
        {26, "Parallel fault"},
        {27, "Waveform error"},
        {28, "Cannot open the file"},
        {29, "Cannot change set point because the module is inverting polarity"},
        {30, "Cannot write waveform data"},
        {31, "Polarity inverter not allowed"},
        {32, "Cannot set options for socket used by oscilloscope"},
        {33, "Cannot change settings because in parallel slave mode"},
        {34, "MASTER and SLAVES have different firmware versions"},
        {35, "MASTER and SLAVES are different models"},
        {36, "MASTER and SLAVES have different ratings"},
        {99, "Unknown Error"},
    };
    for (const auto &entry : table)
        codes.insert(entry.first, QString::fromLatin1(entry.second));

    // QMap walks in key order, so the log lists -1 first and 99 last, whatever order the table
    // has.
    for (auto it = codes.constBegin(); it != codes.constEnd(); ++it)
        errorCodesLogger->debug("Added error code {} with value {}", it.key(), it.value());
    errorCodesLogger->info("ErrorCodes created");
}

ErrorCodes::~ErrorCodes() = default;
