/*
 * Flushes the standard streams, then ends the process with _exit.
 */
#include "QarvProcessExit.h"

#include <unistd.h>

#include <cstdio>

void QarvProcessExit::exitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
