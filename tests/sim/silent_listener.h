#pragma once

#include <QList>
#include <QtGlobal>

class QTcpSocket;

// A listening loopback socket that never accepts and whose accept queue is
// full, so further connection attempts get no answer at all: what a supply
// that has hung looks like to a client that tries to connect.
class SilentListener
{
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    // 0 when the socket could not be set up.
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QList<QTcpSocket *> m_fillers;
};
