#pragma once

#include "simulated_supply.h"

#include <memory>

// Makes the simulated supply stream oscilloscope blocks (see sim_osc.h).
// Call in the simulator's thread; the streams live under `context`. Returns
// the command handler that turns "OSC:SYNC" connections into data
// connections and takes their acknowledgements.
SimCommandHandler installOscStream(const std::shared_ptr<SimulatedSupply::Shared> &shared,
                                   QObject *context);
