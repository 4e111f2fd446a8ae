/*
 * Maps each memory cell of a supply, by its row number, to a caption for one of three model
 * series, and decides from that caption whether a user of a given privilege level may write the
 * cell. A model string picks a series through seriesForModel, and captionsOf turns the series into
 * one of the three caption arrays. captionSource hands out the untranslated entry, and caption
 * hands out the translated one; both give null or empty outside 0..CELL_COUNT-1. markerOf reads
 * the word reserved and the (*) and (**) tags from a caption, privilegeLevel turns a privilege
 * name into 0, 1 or 2, and isWritable combines the two. fillTable writes row numbers, captions and
 * empty value items of one series into a two-column table, so any values shown must be put back
 * after each fill.
 */
#include "config/memory_map.h"

#include <QCoreApplication>
#include <QTableWidget>
#include <QTableWidgetItem>

namespace memory_map {

namespace {

// Generated from the memory map of the three model series; keep the three
// tables row-aligned, one entry per cell.
const char *const korvMxCaptions[CELL_COUNT] = {
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Firwmare ID (**)"), // 0
    QT_TRANSLATE_NOOP("ConfigurationDialog", "PS Model (**)"), // 1
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Serial Number (**)"), // 2
    QT_TRANSLATE_NOOP("ConfigurationDialog", "MAC Ethernet (**)"), // 3
    QT_TRANSLATE_NOOP("ConfigurationDialog", "MAC SFP#1 (**)"), // 4
    QT_TRANSLATE_NOOP("ConfigurationDialog", "MAC SFP#2 (**)"), // 5
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 6
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 7
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 8
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Calibration date (**)"), // 9
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Calibration Parameter a (**)"), // 10
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Calibration Parameter b (**)"), // 11
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Calibration Parameter c (**)"), // 12
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Calibration Parameter d (**)"), // 13
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Calibration Parameter a (**)"), // 14
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Calibration Parameter b (**)"), // 15
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Calibration Parameter c (**)"), // 16
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Calibration Parameter d (**)"), // 17
    QT_TRANSLATE_NOOP("ConfigurationDialog", "DC-link Calibration Parameter a (**)"), // 18
    QT_TRANSLATE_NOOP("ConfigurationDialog", "DC-link Calibration Parameter b (**)"), // 19
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 20
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 21
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Earth Leakage Calibration Parameter a (**)"), // 22
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Earth Leakage Calibration Parameter b (**)"), // 23
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Analog Input Calibration Parameter a (**)"), // 24
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Analog Input Calibration Parameter b (**)"), // 25
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 26
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 27
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 28
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 29
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Module name"), // 30
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Default Current Slew Rate [A/s]"), // 31
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Default Voltage Slew Rate [V/s]"), // 32
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 33
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 34
    QT_TRANSLATE_NOOP("ConfigurationDialog", "TFT timeout [minutes] (*)"), // 35
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 36
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 37
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 38
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 39
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Kp_v (*)"), // 40
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Ki_v (*)"), // 41
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Kd_v (*)"), // 42
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Kp_i (*)"), // 43
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Ki_i (*)"), // 44
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Kd_i (*)"), // 45
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Max Output Voltage (*)"), // 46
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Min Output Voltage (*)"), // 47
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Max Output Current (*)"), // 48
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Min Output Current (*)"), // 49
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Mode (-1 = single, 2 = double) (*)"), // 50
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 51
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 52
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 53
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 54
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Forced Remote OFF (*)"), // 55
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 56
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 57
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 58
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 59
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Kp_i (*)"), // 60
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Ki_i (*)"), // 61
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Kd_i (*)"), // 62
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Kp_v (*)"), // 63
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Ki_v (*)"), // 64
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Kd_v (*)"), // 65
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Max Output Current (*)"), // 66
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Min Output Current (*)"), // 67
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Max Output Voltage (*)"), // 68
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Min Output Voltage (*)"), // 69
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CV) PID: Mode (-1 = single, 2 = double) (**)"), // 70
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 71
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 72
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 73
    QT_TRANSLATE_NOOP("ConfigurationDialog", "msigpu (-1, 0, 1) (*)"), // 74
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 75
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 76
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 77
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 78
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 79
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 80
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 81
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Max Temperature [°C] (*)"), // 82
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Min DC-link Value [V] (*)"), // 83
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Earth Leakage Limit [A] (*)"), // 84
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 85
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Regulation Fault Limit [A] (*)"), // 86
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Regulation Fault Limit [V] (*)"), // 87
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Regulation Fault Intervention Time [s] (*)"), // 88
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 89
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock Enable Mask (*)"), // 90
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock Activation Level (*)"), // 91
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #1 Intervention Time [ms] (*)"), // 92
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #1 Name (*)"), // 93
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #2 Intervention Time [ms] (*)"), // 94
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #2 Name (*)"), // 95
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 96
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 97
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 98
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 99
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 100
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 101
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 102
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 103
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 104
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 105
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 106
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 107
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 108
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 109
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 110
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 111
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 112
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 113
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 114
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 115
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 116
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 117
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 118
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 119
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 120
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 121
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 122
    QT_TRANSLATE_NOOP("ConfigurationDialog", "SFP #1 IP Address (*)"), // 123
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 124
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 125
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 126
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 127
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 128
    QT_TRANSLATE_NOOP("ConfigurationDialog", "KORV Address ID (*)"), // 129
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Capabilities (**)"), // 130
};

// Row-aligned with the table above, with names in place of some of its reserved rows: 20–21,
// 26–29, 36, 75–78, 89, 96–99 and 115–116. Because markerOf tests reserved first, row 96 can never
// be written under the first table. Here its caption carries (*), so it needs level 1. Row 36
// carries (**) and needs level 2. Writability therefore follows the series as well as the
// privilege.
const char *const teluCaptions[CELL_COUNT] = {
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Firwmare ID (**)"), // 0
    QT_TRANSLATE_NOOP("ConfigurationDialog", "PS Model (**)"), // 1
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Serial Number (**)"), // 2
    QT_TRANSLATE_NOOP("ConfigurationDialog", "MAC Ethernet (**)"), // 3
    QT_TRANSLATE_NOOP("ConfigurationDialog", "MAC SFP#1 (**)"), // 4
    QT_TRANSLATE_NOOP("ConfigurationDialog", "MAC SFP#2 (**)"), // 5
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 6
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 7
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 8
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Calibration date (**)"), // 9
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Calibration Parameter a (**)"), // 10
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Calibration Parameter b (**)"), // 11
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Calibration Parameter c (**)"), // 12
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Calibration Parameter d (**)"), // 13
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Calibration Parameter a (**)"), // 14
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Calibration Parameter b (**)"), // 15
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Calibration Parameter c (**)"), // 16
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Calibration Parameter d (**)"), // 17
    QT_TRANSLATE_NOOP("ConfigurationDialog", "DC-link Calibration Parameter a (**)"), // 18
    QT_TRANSLATE_NOOP("ConfigurationDialog", "DC-link Calibration Parameter b (**)"), // 19
    QT_TRANSLATE_NOOP("ConfigurationDialog", "AC-link Calibration Parameter a (**)"), // 20
    QT_TRANSLATE_NOOP("ConfigurationDialog", "AC-link Calibration Parameter b (**)"), // 21
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Earth Leakage Calibration Parameter a (**)"), // 22
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Earth Leakage Calibration Parameter b (**)"), // 23
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Analog Input Calibration Parameter a (**)"), // 24
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Analog Input Calibration Parameter b (**)"), // 25
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Primary Current 1 Calibration Parameter a (**)"), // 26
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Primary Current 1 Calibration Parameter b (**)"), // 27
    QT_TRANSLATE_NOOP("ConfigurationDialog", "AUX Input 2 Calibration Parameter a (*)"), // 28
    QT_TRANSLATE_NOOP("ConfigurationDialog", "AUX Input 2 Calibration Parameter b (*)"), // 29
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Module name"), // 30
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Default Current Slew Rate [A/s]"), // 31
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Default Voltage Slew Rate [V/s]"), // 32
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 33
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 34
    QT_TRANSLATE_NOOP("ConfigurationDialog", "TFT timeout [minutes] (*)"), // 35
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Feed forward enabled (**)"), // 36
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 37
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 38
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 39
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Kp_v (*)"), // 40
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Ki_v (*)"), // 41
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Kd_v (*)"), // 42
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Kp_i (*)"), // 43
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Ki_i (*)"), // 44
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Kd_i (*)"), // 45
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Max Output Voltage (*)"), // 46
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Min Output Voltage (*)"), // 47
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Max Output Current (*)"), // 48
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Min Output Current (*)"), // 49
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Mode (-1 = single, 2 = double) (*)"), // 50
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 51
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 52
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 53
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 54
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Forced Remote OFF (*)"), // 55
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 56
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 57
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 58
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 59
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Kp_i (*)"), // 60
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Ki_i (*)"), // 61
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Kd_i (*)"), // 62
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Kp_v (*)"), // 63
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Ki_v (*)"), // 64
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Kd_v (*)"), // 65
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Max Output Current (*)"), // 66
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Min Output Current (*)"), // 67
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Max Output Voltage (*)"), // 68
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Min Output Voltage (*)"), // 69
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CV) PID: Mode (-1 = single, 2 = double) (**)"), // 70
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 71
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 72
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 73
    QT_TRANSLATE_NOOP("ConfigurationDialog", "msigpu (-1, 0, 1) (*)"), // 74
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Max Transformer Temp. [°C] (**)"), // 75
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Min DCCT Shunt Temp. [°C] (**)"), // 76
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Max DCCT Shunt Temp. [°C] (**)"), // 77
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Overcurrent Limit [A] (*)"), // 78
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 79
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 80
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 81
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Max Temperature [°C] (*)"), // 82
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Min DC-link Value [V] (*)"), // 83
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Earth Leakage Limit [A] (*)"), // 84
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 85
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Regulation Fault Limit [A] (*)"), // 86
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Regulation Fault Limit [V] (*)"), // 87
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Regulation Fault Intervention Time [s] (*)"), // 88
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Primary Current Limit (**)"), // 89
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock Enable Mask (*)"), // 90
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock Activation Level (*)"), // 91
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #1 Intervention Time [ms] (*)"), // 92
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #1 Name (*)"), // 93
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #2 Intervention Time [ms] (*)"), // 94
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #2 Name (*)"), // 95
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #3 Intervention Time [ms] (*)"), // 96
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #3 Name (*)"), // 97
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #4 Intervention Time [ms] (*)"), // 98
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #4 Name (*)"), // 99
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 100
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 101
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 102
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 103
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 104
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 105
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 106
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 107
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 108
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 109
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 110
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 111
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 112
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 113
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 114
    QT_TRANSLATE_NOOP("ConfigurationDialog", "AUX2 min threshold (**)"), // 115
    QT_TRANSLATE_NOOP("ConfigurationDialog", "AUX2 timer min threshold us (**)"), // 116
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 117
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 118
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 119
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 120
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 121
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 122
    QT_TRANSLATE_NOOP("ConfigurationDialog", "SFP #1 IP Address (*)"), // 123
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 124
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 125
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 126
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 127
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 128
    QT_TRANSLATE_NOOP("ConfigurationDialog", "KORV Address ID (*)"), // 129
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Capabilities (**)"), // 130
};

// Also row-aligned with the first table. It names rows 20–21, 26–29 and 96–103 where that table
// says reserved, but it keeps 36, 75–78, 89 and 115–116 reserved, unlike the table just above.
// Rows 93, 95, 97 and 99 are the interlock names that fillTable gives their own value-item flags
// for this series only.
const char *const korvMx3t4Captions[CELL_COUNT] = {
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Firwmare ID (**)"), // 0
    QT_TRANSLATE_NOOP("ConfigurationDialog", "PS Model (**)"), // 1
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Serial Number (**)"), // 2
    QT_TRANSLATE_NOOP("ConfigurationDialog", "MAC Ethernet (**)"), // 3
    QT_TRANSLATE_NOOP("ConfigurationDialog", "MAC SFP#1 (**)"), // 4
    QT_TRANSLATE_NOOP("ConfigurationDialog", "MAC SFP#2 (**)"), // 5
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 6
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 7
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 8
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Calibration date (**)"), // 9
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Calibration Parameter a (**)"), // 10
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Calibration Parameter b (**)"), // 11
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Calibration Parameter c (**)"), // 12
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Calibration Parameter d (**)"), // 13
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Calibration Parameter a (**)"), // 14
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Calibration Parameter b (**)"), // 15
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Calibration Parameter c (**)"), // 16
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Calibration Parameter d (**)"), // 17
    QT_TRANSLATE_NOOP("ConfigurationDialog", "DC-link Calibration Parameter a (**)"), // 18
    QT_TRANSLATE_NOOP("ConfigurationDialog", "DC-link Calibration Parameter b (**)"), // 19
    QT_TRANSLATE_NOOP("ConfigurationDialog", "AC-link Calibration Parameter a (**)"), // 20
    QT_TRANSLATE_NOOP("ConfigurationDialog", "AC-link Calibration Parameter b (**)"), // 21
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Earth Leakage Calibration Parameter a (**)"), // 22
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Earth Leakage Calibration Parameter b (**)"), // 23
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Analog Input Calibration Parameter a (**)"), // 24
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Analog Input Calibration Parameter b (**)"), // 25
    QT_TRANSLATE_NOOP("ConfigurationDialog", "AUX Input 1 Calibration Parameter a (**)"), // 26
    QT_TRANSLATE_NOOP("ConfigurationDialog", "AUX Input 1 Calibration Parameter b (**)"), // 27
    QT_TRANSLATE_NOOP("ConfigurationDialog", "AUX Input 2 Calibration Parameter a (*)"), // 28
    QT_TRANSLATE_NOOP("ConfigurationDialog", "AUX Input 2 Calibration Parameter b (*)"), // 29
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Module name"), // 30
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Default Current Slew Rate [A/s]"), // 31
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Default Voltage Slew Rate [V/s]"), // 32
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 33
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 34
    QT_TRANSLATE_NOOP("ConfigurationDialog", "TFT timeout [minutes] (*)"), // 35
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 36
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 37
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 38
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 39
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Kp_v (*)"), // 40
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Ki_v (*)"), // 41
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Kd_v (*)"), // 42
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Kp_i (*)"), // 43
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Ki_i (*)"), // 44
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Kd_i (*)"), // 45
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Max Output Voltage (*)"), // 46
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Min Output Voltage (*)"), // 47
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Max Output Current (*)"), // 48
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Min Output Current (*)"), // 49
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CC) PID: Mode (-1 = single, 2 = double) (*)"), // 50
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 51
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 52
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 53
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 54
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Forced Remote OFF (*)"), // 55
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 56
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 57
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 58
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 59
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Kp_i (*)"), // 60
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Ki_i (*)"), // 61
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Kd_i (*)"), // 62
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Kp_v (*)"), // 63
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Ki_v (*)"), // 64
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Kd_v (*)"), // 65
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Max Output Current (*)"), // 66
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Min Output Current (*)"), // 67
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Max Output Voltage (*)"), // 68
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Voltage (CV) PID: Min Output Voltage (*)"), // 69
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Constant Current (CV) PID: Mode (-1 = signle, 2 = double) (**)"), // 70
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 71
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 72
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 73
    QT_TRANSLATE_NOOP("ConfigurationDialog", "msigpu (-1, 0, 1) (*)"), // 74
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 75
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 76
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 77
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 78
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 79
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 80
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 81
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Max Temperature [°C] (*)"), // 82
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Min DC-link Value [V] (*)"), // 83
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Earth Leakage Limit [A] (*)"), // 84
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 85
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Current Regulation Fault Limit [A] (*)"), // 86
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Voltage Regulation Fault Limit [V] (*)"), // 87
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Regulation Fault Intervention Time [s] (*)"), // 88
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 89
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock Enable Mask (*)"), // 90
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock Activation Level (*)"), // 91
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #1 Intervention Time [ms] (*)"), // 92
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #1 Name (*)"), // 93
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #2 Intervention Time [ms] (*)"), // 94
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #2 Name (*)"), // 95
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #3 Intervention Time [ms] (*)"), // 96
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #3 Name (*)"), // 97
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #4 Intervention Time [ms] (*)"), // 98
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Interlock #4 Name (*)"), // 99
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Maximum Magnet Resistance [Ω] (*)"), // 100
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Minimum Magnet Resistance [Ω] (*)"), // 101
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Intervnetion Current Threshold [A] (*)"), // 102
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Quench Fault Intervention Time [s] (*)"), // 103
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 104
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 105
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 106
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 107
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 108
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 109
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 110
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 111
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 112
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 113
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 114
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 115
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 116
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 117
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 118
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 119
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 120
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 121
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 122
    QT_TRANSLATE_NOOP("ConfigurationDialog", "SFP #1 IP Address (*)"), // 123
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 124
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 125
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 126
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 127
    QT_TRANSLATE_NOOP("ConfigurationDialog", "reserved"), // 128
    QT_TRANSLATE_NOOP("ConfigurationDialog", "KORV Address ID (*)"), // 129
    QT_TRANSLATE_NOOP("ConfigurationDialog", "Capabilities (**)"), // 130
};
// Returns one of the three static arrays and never null. The rows 40–50 and 60–70 of all three
// arrays carry the same PID captions, so the cells the PID tab reads mean the same in every
// series.
const char *const *captionsOf(Series series)
{
    switch (series) {
    case Series::Telu:
        return teluCaptions;
    case Series::KorvMx3t4:
        return korvMx3t4Captions;
    case Series::KorvMx:
        break;
    }
    // Reached by Series::KorvMx and by any value the switch does not name, so the first table is
    // also the fallback for an out-of-range Series value.
    return korvMxCaptions;
}

} // namespace

// Uses exact, case-sensitive equality on the model string, not a prefix test. A string that starts
// with KORV-MX-3T4 but goes on does not match the second test.
Series seriesForModel(const QString &model)
{
    if (model == QLatin1String("TELU"))
        return Series::Telu;
    if (model == QLatin1String("KORV-MX-3T4"))
        return Series::KorvMx3t4;
    // The plain KORV-MX model, any unknown model and an empty string all end here with the first
    // table.
    return Series::KorvMx;
}

// The three arrays list 131 entries each, so they compile only if CELL_COUNT is at least 131. If
// it is larger, the rows past 130 hold null pointers, which this function returns unchanged. The
// untranslated text it gives does not depend on the loaded translation, so markerOf gives the same
// class for it whatever the language.
const char *captionSource(Series series, int row)
{
    // Refuses negative rows and rows at or past CELL_COUNT. This check is what keeps the index
    // below inside the array; row -1 and row CELL_COUNT both give nullptr.
    if (row < 0 || row >= CELL_COUNT)
        return nullptr;
    return captionsOf(series)[row];
}

// Returns the translated caption of a row. The context string must match the QT_TRANSLATE_NOOP
// context of the arrays, or no translation is found and the source text comes back untranslated.
QString caption(Series series, int row)
{
    const char *src = captionSource(series, row);
    // A null entry, from a bad row or a row past the listed ones, gives an empty QString instead
    // of a translate call on a null pointer.
    return src ? QCoreApplication::translate("ConfigurationDialog", src) : QString();
}

// Classifies a caption by plain, case-sensitive substring tests. If a translated caption is passed
// in, the translation must keep the strings reserved, (*) and (**) literally, or the row changes
// class.
Marker markerOf(const QString &caption)
{
    // Tested first, so a row whose caption says reserved stays Marker::Reserved and unwritable
    // whatever tag it might also carry.
    if (caption.contains(QLatin1String("reserved")))
        return Marker::Reserved;
    // The CV loop mode cell 70 carries (**) in all three arrays and lands here. The CC loop mode
    // cell 50 carries (*) and falls through to the next test.
    if (caption.contains(QLatin1String("(**)")))
        return Marker::Factory;
    if (caption.contains(QLatin1String("(*)")))
        return Marker::Protected;
    // A caption with no tag, such as Module name or the default slew rates at 30–32, counts as a
    // user cell, and an empty caption does too.
    return Marker::User;
}

// Accepts only the two exact names shown. Any other text, including lowercase admin or an empty
// string, gives 0, the lowest level.
int privilegeLevel(const QString &privileges)
{
    if (privileges == QLatin1String("SUPERADMIN"))
        return 2;
    if (privileges == QLatin1String("ADMIN"))
        return 1;
    return 0;
}

// Combines the two: level 2 may write Factory, Protected and User rows, level 1 Protected and User
// rows, level 0 only User rows, and no level a Reserved row. For example, cell 50 is writable from
// level 1 while cell 70 needs level 2, although the PID tab reads both. The level is compared, not
// clamped: any value above 2 acts as 2, and any negative value acts as 0.
bool isWritable(const QString &caption, int level)
{
    switch (markerOf(caption)) {
    case Marker::Reserved:
        return false;
    case Marker::Factory:
        return level >= 2;
    case Marker::Protected:
        return level >= 1;
    case Marker::User:
        return true;
    }
    // Reached only when the Marker value is none of the four cases; such a row then counts as not
    // writable.
    return false;
}

// Refills a two-column table for one series: column 0 gets each cell's translated caption, column
// 1 a new empty value item, and the vertical header the cell number. Every call sets new items for
// all rows, so values shown before are gone. A caller that switches series must read or fill in
// the values again afterwards.
void fillTable(QTableWidget *table, Series series)
{
    // A null table is ignored rather than dereferenced.
    if (!table)
        return;
    // Columns and rows are only grown, to 2 and CELL_COUNT, never shrunk, so extra columns or rows
    // a caller added are left in place with their items.
    if (table->columnCount() < 2)
        table->setColumnCount(2);
    if (table->rowCount() < CELL_COUNT)
        table->setRowCount(CELL_COUNT);

    // With sorting on, a setItem can move the row it has just filled, and later setItem calls with
    // the same row index would then land in another row. Sorting is therefore switched off for the
    // loop, and the caller's setting is put back at the end.
    const bool sorting = table->isSortingEnabled();
    table->setSortingEnabled(false);
    // Every row from 0 to CELL_COUNT-1 is rewritten, reserved ones included. While sorting is off,
    // the row index equals the cell number.
    for (int row = 0; row < CELL_COUNT; ++row) {
        // A header item is created only where none exists, and its text is set in both cases, so
        // repeated fills reuse the same header items.
        if (!table->verticalHeaderItem(row))
            table->setVerticalHeaderItem(row, new QTableWidgetItem());
        // The header shows the cell number, for example 40 for the first CC loop gain, which is
        // the cell the PID tab writes from its first field.
        table->verticalHeaderItem(row)->setText(QString::number(row));

        // For a row past the listed entries, the caption comes back empty and the row shows no
        // name.
        auto *captionItem = new QTableWidgetItem(caption(series, row));
        table->setItem(row, 0, captionItem);
        // Outside the four interlock-name rows of that one series, the value item keeps the flags
        // a newly made QTableWidgetItem has.
        auto *valueItem = new QTableWidgetItem();
        // The interlock names of the KORV-MX-3T4 series are user-checkable
        // on top of the default flags (and not drop targets).
        if (series == Series::KorvMx3t4 && (row == 93 || row == 95 || row == 97 || row == 99))
            valueItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled
                                | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        // From here the table owns both new items of the row.
        table->setItem(row, 1, valueItem);
    }
    // Restores the caller's sorting setting. Turning sorting back on can re-sort the rows at once,
    // after which a row's position may no longer equal its cell number.
    table->setSortingEnabled(sorting);
}

} // namespace memory_map
