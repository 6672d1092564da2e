#pragma once
// Carries out alert 30017 ("open an item") in the user's session for the agent and returns the answer
// the engine expects: an executable file is started with the arguments [the running script's file,
// the destination's current path] and answered with its exit status (-1 when it cannot be started or
// a signal ends it); a shell script that is not executable (".sh", or "#!" on its first line) is run
// by /bin/sh with the same arguments; anything else is handed to xdg-open (its exit status; the
// alert's own number when xdg-open is not installed).
//
// Only the preparation or post-execution application that the running script itself names (and
// asks to run) is opened, compared by real path; the script must be one that runs as this process's
// user. Any other item is refused: the engine only ever asks for those two, so a request for
// anything else did not come from the script the user wrote.
//
// Owns nothing beyond copies of what it is given; children are started through ChildProcess with
// an argument list, never a shell string, and are waited for before open() returns. One thread.
// Does not throw: failures become the answer and a reason.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QarvScript;

class QarvAgentItemOpener {
 public:
  struct Outcome {
    std::int64_t answer = 0;
    // Why the item was refused or could not be run; empty when it ran (whatever its status).
    std::string problem;
  };

  // `script` is the running script as the agent loaded it from its file; `environment` ("NAME=value")
  // is what the started programs get, and its PATH is where xdg-open is looked for. While a
  // program runs, `stopRequested` is asked a few times a second; when it answers true the program
  // is terminated and the answer is -1.
  QarvAgentItemOpener(const QarvScript& script, std::vector<std::string> environment,
                      std::function<bool()> stopRequested, uid_t user);

  Outcome open(const std::string& itemURL) const;
  // Why the script's items are not this user's to open (it runs as another user, or its file belongs
  // to another user than this one or root); empty when they are.
  std::string whyNotOurs() const;

 private:
  // The real paths of the applications the script asks to run before and after the copy.
  std::vector<std::string> namedApplications() const;
  Outcome run(std::vector<std::string> argv) const;
  Outcome openWithDesktop(const std::string& path) const;
  std::string findInPath(const std::string& program) const;
  std::string destinationPath() const;

  const QarvScript& script_;
  std::vector<std::string> environment_;
  std::function<bool()> stopRequested_;
  uid_t user_;
};
