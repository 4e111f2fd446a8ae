#include "device/ps_data.h"

#include "logging/loggers.h"

ps_data::ps_data()
    : status_reg(0),
      current_avg(new MovingAverage(1)),
      voltage_avg(new MovingAverage(1)),
      temperature_avg(new MovingAverage(100)),
      leakage_current_avg(new MovingAverage(10))
{
    for (int i = 0; i < FAULT_REGISTERS; ++i) {
        faults[i] = QStringLiteral("0");
        fault_regs[i] = 0;
    }
    mem_values.reserve(MEMORY_CELLS);
    for (int i = 0; i < MEMORY_CELLS; ++i)
        mem_values.append(QString());
    psDataLogger->trace("ps_data created");
}

// Member-wise copies; the filter pointers are shared, which is what makes a
// copy follow the averages the worker keeps feeding. Copying logs nothing.
ps_data::ps_data(const ps_data &other) = default;
ps_data &ps_data::operator=(const ps_data &other) = default;

ps_data::~ps_data()
{
    psDataLogger->trace("ps_data destroyed");
}
