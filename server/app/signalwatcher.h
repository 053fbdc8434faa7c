#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal delivered by the event loop.
//
// The handler only writes the signal's number into a pipe (async-signal-safe); a socket notifier
// on the pipe's other end reads it in the event loop and emits signalled(). So no Qt call and no
// lock ever runs inside a signal handler. One watcher may exist at a time.
class SignalWatcher : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; throws std::system_error when the pipe cannot be made.
    explicit SignalWatcher(QObject* parent = nullptr);
    // Puts the default handlers back.
    ~SignalWatcher() override;

    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

signals:
    // One of the watched signals arrived; its number.
    void signalled(int signalNumber);

private:
    void readPipe();

    int m_readEnd = -1;
    int m_writeEnd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
