/*
 * Builds a loopback listener from raw POSIX calls, so nothing ever accepts on it, then fills its
 * accept queue with Qt client sockets; the destructor deletes those clients and closes the
 * descriptor.
 */
#include "silent_listener.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SilentListener::SilentListener()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, read back by getsockname below.
    addr.sin_port = 0;
    // On any failed step the constructor returns with m_port still 0.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(m_fd, 0) != 0)
        return;
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Fill the accept queue; once an attempt stays unanswered it is full.
    for (int i = 0; i < 4; ++i) {
        auto *filler = new QTcpSocket;
        m_fillers.append(filler);
        filler->connectToHost(QHostAddress::LocalHost, m_port);
        if (!filler->waitForConnected(200))
            break;
    }
}

SilentListener::~SilentListener()
{
    qDeleteAll(m_fillers);
    if (m_fd >= 0)
        ::close(m_fd);
}
