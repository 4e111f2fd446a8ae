#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "device/moving_average.h"

// Last known state of the supply. The worker owns one instance and is the only
// writer; everybody else works on copies taken under ps_thread::mutex.
//
// The four filters are shared between copies on purpose: a copy handed to a
// window keeps showing the averages that the worker goes on feeding.
class ps_data
{
public:
    ps_data();
    ps_data(const ps_data &other);
    ps_data &operator=(const ps_data &other);
    ~ps_data();

    static constexpr int FAULT_REGISTERS = 5;
    static constexpr int MEMORY_CELLS = 200;

    QString status;
    QString faults[FAULT_REGISTERS];
    quint32 fault_regs[FAULT_REGISTERS];
    quint32 status_reg;
    QString current;
    QString voltage;
    QSharedPointer<MovingAverage> current_avg;
    QSharedPointer<MovingAverage> voltage_avg;
    QString temperature;
    QString dc_link;
    QString leakage_current;
    QSharedPointer<MovingAverage> temperature_avg;
    QSharedPointer<MovingAverage> leakage_current_avg;
    QString trigger_mode;
    QString float_mode;
    QStringList mem_values;
    QString fw_version;
    QString model_complete;
    QString model;
    QString model_type;
    QString capabilities;
    QString ID;
    QString privileges;
    QString loop_mode;
    QString update_mode;
    QString voltage_min;
    QString voltage_max;
    QString current_min;
    QString current_max;
    QString spare_1;
    QString spare_2;
    QString parallel_mode;
    QString parallel_connections;
    QString polarity;
    QString epics_db;
    QString epics_protocols;
    QString epics_startup;
    QString spare_3;
    QString spare_4;
    QString max_slew_rate_I;
    QString max_slew_rate_V;
    QString slew_rate_I;
    QString slew_rate_V;
};

// A supply can trigger when its capability words name it, or by model.
inline bool supportsTrigger(const ps_data &data)
{
    return data.capabilities.contains(QLatin1String("TRIG")) || data.model == QLatin1String("TELU")
           || data.model == QLatin1String("KORV-MX-3T4");
}

// Status bits 2 and 3: with either set the supply is not controlled from
// here, so commands that change it and memory writes are blocked.
inline bool isLocalControl(const ps_data &data)
{
    return (data.status_reg & 0x0C) != 0;
}

Q_DECLARE_METATYPE(ps_data)
