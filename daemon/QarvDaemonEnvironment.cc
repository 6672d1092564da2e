#include "QarvDaemonEnvironment.h"

#include <stdexcept>

namespace {
QarvDaemonEnvironment* installed = nullptr;
}

QarvDaemonEnvironment::QarvDaemonEnvironment(RunLoop& loop, Paths paths) : loop_(loop), paths_(std::move(paths)) {
  installed = this;
}

QarvDaemonEnvironment::~QarvDaemonEnvironment() {
  if (installed == this) installed = nullptr;
}

QarvDaemonEnvironment& QarvDaemonEnvironment::current() {
  if (!installed) throw std::logic_error("daemon environment used before the daemon started");
  return *installed;
}
