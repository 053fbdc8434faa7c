/*
 * Starts one dial on its own thread as soon as it is built. The socket, or the exception the dial
 * threw, goes into an Outcome handed to done on that thread. Destruction cancels the dial and
 * waits for the thread to end.
 */
#include "connectattempt.h"

#include <utility>

ConnectAttempt::ConnectAttempt(std::string host, int port, std::chrono::milliseconds limit, Done done)
    : m_thread([this, host = std::move(host), port, limit, done = std::move(done)] {
          Outcome outcome;
          try {
              outcome.socket = m_dialer.dial(host, port, limit);
          } catch (...) {
              outcome.failure = std::current_exception();
          }
          done(std::move(outcome));
      }) {}

ConnectAttempt::~ConnectAttempt() {
    cancel();
    m_thread.join();
}

void ConnectAttempt::cancel() {
    m_dialer.cancel();
}
