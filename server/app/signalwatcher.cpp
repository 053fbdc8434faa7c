#include "signalwatcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace {

const int WatchedSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end for the handler. A handler can reach nothing but globals; an atomic int
// is safe to read there.
std::atomic<int> handlerPipe{-1};

extern "C" void onSignal(int signalNumber) {
    const int savedErrno = errno;
    const int fd = handlerPipe.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a signal that has not been read yet; nothing is lost.
        (void)::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void setHandler(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::system_category(), "pipe2");
    }
    m_readEnd = ends[0];
    m_writeEnd = ends[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalWatcher::readPipe);
    handlerPipe = m_writeEnd;
    for (const int signalNumber : WatchedSignals) {
        setHandler(signalNumber, onSignal);
    }
}

SignalWatcher::~SignalWatcher() {
    for (const int signalNumber : WatchedSignals) {
        setHandler(signalNumber, SIG_DFL);
    }
    handlerPipe = -1;
    m_notifier.reset();
    ::close(m_readEnd);
    ::close(m_writeEnd);
}

void SignalWatcher::readPipe() {
    unsigned char numbers[64];
    for (;;) {
        const ssize_t got = ::read(m_readEnd, numbers, sizeof numbers);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            emit signalled(numbers[i]);
        }
    }
}
