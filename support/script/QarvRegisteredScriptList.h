#pragma once
// The scripts that a user's registered paths ("registeredScriptPaths" of the user's preferences)
// stand for: a registered folder stands for every script directly inside it whose name does not
// begin with "."; a registered file stands for itself. Only plain files that are scripts count,
// and only those the registering user owns (root's registrations keep any owner). Symbolic links
// are not followed. The daemon builds its script list with it; the command line lists the same.
//
// Stateless; any thread. Nothing throws: unreadable folders and files that are no scripts are
// left out (the reason goes to the log function when one is given).

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class QarvRegisteredScriptList {
 public:
  // One registered script: the file and the user who owns it (the user the script runs for).
  struct Entry {
    uid_t owner = static_cast<uid_t>(-1);
    std::string path;
    bool operator==(const Entry&) const = default;
  };
  using Log = std::function<void(const std::string&)>;

  // The scripts of `paths` registered by `registrant`, in registration order (a folder's in name
  // order), each file once.
  static std::vector<Entry> expand(const std::vector<std::string>& paths, uid_t registrant, const Log& log = {});
};
