#pragma once
// Runs the event loop until a condition holds, for tests of asynchronous host parts.
#include <QCoreApplication>
#include <QElapsedTimer>

// True when done() became true within timeoutMs.
template <typename Done>
bool processEventsUntil(Done done, int timeoutMs = 10'000) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}
