#pragma once

// Test support: the settings that point a worker at a simulated supply.

#include <QString>

#include "device/ps_thread.h"

// The worker's settings with the loopback address, `port`, the reply wait
// and the connect time-out put in; the rest as the worker has them. A run
// takes them when it starts.
inline ps_settings loopbackSettings(const ps_thread &worker, const QString &port, int replyWaitMs,
                                    int connectTimeoutMs)
{
    ps_settings settings = worker.settings();
    settings.ip_address = QStringLiteral("127.0.0.1");
    settings.ip_port = port;
    settings.wait_time = replyWaitMs;
    settings.connect_timeout = connectTimeoutMs;
    return settings;
}
