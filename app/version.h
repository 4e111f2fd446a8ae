#pragma once

// Product constants: shown in the title and About window, used for the
// settings' application name, the log file names and the firmware check.
#define SW_NAME "Pelmora"
#define SW_VERSION "1.5.8-ORLA"
#define SW_DATE "2020"
