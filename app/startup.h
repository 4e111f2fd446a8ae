#pragma once

#include <QTextStream>
#include <cstdint>

// Program start: the start header in the log and the command line.

// The hash by which command-line arguments are matched: the bytes are folded
// from the last to the first, starting from 5381 (h = h * 33 ^ byte, the byte
// taken as a signed 8-bit value), in wrapping unsigned 32-bit arithmetic.
constexpr std::uint32_t hashString(const char *text, int index)
{
    return text[index] == '\0'
               ? 5381u
               : (hashString(text, index + 1) * 33u)
                     ^ static_cast<std::uint32_t>(static_cast<std::int32_t>(
                         static_cast<signed char>(text[index])));
}

// Writes the start header on the "SysInfo" logger and returns once it has
// reached the log file.
void writeStartHeader();

// Applies the command-line options after the program name. Returns 0 to go
// on and open the main window, or -1 after an invalid or empty argument (the
// message is on `out`, the loggers are dropped from the library's registry).
int processArguments(int argc, char *argv[], QTextStream &out);
