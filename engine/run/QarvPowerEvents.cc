/*
 * Routes SIGTERM and SIGPWR, received through the run loop, to a stop of the main controller
 * without asking; the loop and its source id sit in atomics so unregistering from any thread can
 * find them.
 */
#include "QarvPowerEvents.h"

#include <atomic>
#include <csignal>

#include "QarvMainController.h"
#include "RunLoop.h"
#include "SystemLog.h"

namespace {

std::atomic<RunLoop*> sLoop{nullptr};
std::atomic<RunLoop::SourceId> sSource{0};

void machineGoingDown() {
  SystemLog::write("Lumbrel did allow Power Off : Stopping script");
  if (QarvMainController* controller = QarvMainController::sharedInstance()) controller->stopWithoutAsking();
}

}  // namespace

void QarvPowerEvents::registerCallbacks(RunLoop& loop) {
  if (sLoop) return;
  sSource = loop.addSignals({SIGTERM, SIGPWR}, [](const signalfd_siginfo&) { machineGoingDown(); });
  sLoop = &loop;
}

void QarvPowerEvents::unregisterCallbacks() {
  RunLoop* loop = sLoop.exchange(nullptr);
  if (!loop) return;
  const RunLoop::SourceId source = sSource.exchange(0);
  // The removal is posted so it runs on the loop's own thread.
  loop->post([loop, source] { loop->remove(source); });
}
