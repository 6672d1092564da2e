#pragma once
// Starts StovaneSchedulerHelper as a given user and waits for it: the way the daemon changes
// files in a user's folders (script files, calendars) with that user's rights only.
// Any thread (the child is started with posix_spawn). run() throws std::runtime_error with the
// helper's own reason when it fails, std::system_error when it cannot be started.

#include <string>
#include <vector>

#include "UserAccount.h"

class QarvDaemonUserHelper {
 public:
  static void run(const UserAccount& user, const std::vector<std::string>& arguments, const std::string& input = "");
};
