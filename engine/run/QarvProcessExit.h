#pragma once
// The one way the engine ends its process once threads are running. exit() would run static
// destructors and atexit handlers while the message, timer and worker threads still use the
// objects they destroy; instead the standard streams are flushed and the process leaves with
// _exit, so nothing is torn down under a live thread.
//
// Threads: any. Never returns.

class QarvProcessExit {
 public:
  [[noreturn]] static void exitProcess(int status);
};
