#pragma once
// How many after-run works (QarvDaemonAfterRunWork) are going on. Runs may overlap their after-run
// work (a new run can end while the previous one's report mail is still being sent), so this is a
// count, not a flag: sleep and shut-down after a run wait until it is back to zero.
//
// Each object counts one work for as long as it lives; busy() may be read from any thread.

#include <atomic>

class QarvAfterRunCount {
 public:
  QarvAfterRunCount() { s_sendingEmail.fetch_add(1); }
  ~QarvAfterRunCount() { s_sendingEmail.fetch_sub(1); }
  QarvAfterRunCount(const QarvAfterRunCount&) = delete;
  QarvAfterRunCount& operator=(const QarvAfterRunCount&) = delete;

  static bool busy() { return s_sendingEmail.load() > 0; }

 private:
  static inline std::atomic<int> s_sendingEmail{0};
};
