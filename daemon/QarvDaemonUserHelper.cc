/*
 * Runs the scheduler helper as a given user, hands it a request on standard input and waits for it
 * to finish. run() builds the argument list from the located helper plus the caller's arguments
 * and gives it a small set of environment variables. It writes the whole input, closes stdin and
 * keeps the helper's stderr text. A failed exit becomes an exception that carries the uid, the
 * exit status and that text with its trailing newlines trimmed.
 */
#include "QarvDaemonUserHelper.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "ChildProcess.h"
#include "QarvProgramLocator.h"

namespace {

// write may take only part of the bytes, so it loops until all are sent; EINTR retries, and any
// other error throws.
void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot hand the request to the helper");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void QarvDaemonUserHelper::run(const UserAccount& user, const std::vector<std::string>& arguments,
                               const std::string& input) {
  ChildProcess::Options options;
  options.argv = {QarvProgramLocator::find("StovaneSchedulerHelper")};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  // The environment holds only these variables, plus TZ and LANG when the daemon itself has them
  // set.
  options.environment = {"PATH=/usr/bin:/bin", "HOME=" + user.home, "USER=" + user.name};
  for (const char* name : {"TZ", "LANG"})
    if (const char* value = std::getenv(name)) options.environment.push_back(std::string(name) + "=" + value);
  options.in = ChildProcess::Stream::pipe();
  options.err = ChildProcess::Stream::pipe();
  options.user = user;
  ChildProcess helper = ChildProcess::start(options);
  writeAll(helper.stdinPipe(), input);
  // Stdin is closed before stderr is read, so a helper that reads its input to the end is not left
  // waiting while the daemon waits for its output.
  helper.closeStdin();
  std::string reason = helper.readStderr();
  const ChildProcess::ExitStatus status = helper.wait();
  if (status.succeeded()) return;
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  throw std::runtime_error("the helper as uid " + std::to_string(user.uid) + " failed (" + status.describe() +
                           ")" + (reason.empty() ? "" : ": " + reason));
}
