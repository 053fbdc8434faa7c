#include "socketfd.h"

#include <unistd.h>

SocketFd::~SocketFd() {
    if (m_fd >= 0) {
        // close() is not retried on EINTR: on Linux the descriptor is gone whatever it reports.
        ::close(m_fd);
    }
}
