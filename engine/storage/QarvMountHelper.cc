/*
 * Starts a helper process that runs QarvMountHelperServer on one end of a socket pair, and gives
 * the engine an object that holds the other end and the child's pid. Each mount, connected or
 * unmount call becomes one property-list request, sent and answered under a mutex, so answers pair
 * with requests in order. A failed exchange, a closed channel or an answer without "ok" true
 * becomes a QarvCopyObjectException carrying the location's description. Destroying the object
 * closes the channel, which makes the helper unmount and exit, and then reaps the child.
 */
#include "QarvMountHelper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "QarvCopyObjectException.h"
#include "QarvDiskImageFileSystemObject.h"
#include "QarvFileSystemObject.h"
#include "QarvMountHelperServer.h"
#include "QarvScript.h"

namespace {

// Not owning; atomic so that setting and reading it from different threads is well defined.
std::atomic<QarvMountHelper*> sProcessInstance{nullptr};

// The helper keeps its channel and standard error only, and outlives signals meant for the run:
// it ends when the run's end of the channel closes, after unmounting.
void becomeHelper(int channelFd) {
  ::prctl(PR_SET_NAME, "stovane-mount");
  // A signal sent to the whole process group, such as an interrupt from the terminal, reaches the
  // child too; blocked, it cannot end the helper before unmountAll has run.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&ending, signalNumber);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  // Only standard input and output go to /dev/null; standard error stays for messages. If the open
  // fails, both stay as they were.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
  }
  // Closes every descriptor above 2 except the channel, including the /dev/null one just
  // duplicated. With channelFd 7 this closes 3 to 6 and then 8 upward; with channelFd 3 the first
  // range is skipped.
  if (channelFd > 3) ::close_range(3, static_cast<unsigned>(channelFd) - 1, 0);
  ::close_range(static_cast<unsigned>(channelFd) + 1, ~0U, 0);
}

}  // namespace

std::unique_ptr<QarvMountHelper> QarvMountHelper::start(std::vector<std::unique_ptr<QarvFileSystemObject>> allowed,
                                                        const std::string& mountRoot) {
  return launch(std::move(allowed), mountRoot, QarvMountHelperServer::Mode::ScriptLocations);
}

std::unique_ptr<QarvMountHelper> QarvMountHelper::startForRestore(const std::string& mountRoot) {
  // An empty list: in this mode the server refuses every volume and every "connected" request.
  return launch({}, mountRoot, QarvMountHelperServer::Mode::ReadOnlyImages);
}

std::unique_ptr<QarvMountHelper> QarvMountHelper::launch(std::vector<std::unique_ptr<QarvFileSystemObject>> allowed,
                                                         const std::string& mountRoot,
                                                         QarvMountHelperServer::Mode mode) {
  // Each side closes the other side's end. Otherwise a stray copy would keep the channel open, and
  // neither side would see the other end close.
  auto [engineEnd, helperEnd] = SeqPacketChannel::makePair();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "cannot start the mount helper");
  if (pid == 0) {
    engineEnd.close();
    becomeHelper(helperEnd.descriptor());
    {
      // The inner scope makes the server's destructor, which unmounts, run before _exit. _exit
      // then skips exit handlers and static destructors inherited from the engine.
      QarvMountHelperServer server(std::move(allowed), mountRoot, mode);
      server.serve(helperEnd);
    }
    ::_exit(0);
  }
  helperEnd.close();
  return std::unique_ptr<QarvMountHelper>(new QarvMountHelper(std::move(engineEnd), pid));
}

std::vector<std::unique_ptr<QarvFileSystemObject>> QarvMountHelper::mountableLocations(const QarvScript& script) {
  // The destination comes first, then the sources; a null location is skipped. For a disk image,
  // its parent folder is added too, so a script with one image destination and two sources yields
  // four entries.
  std::vector<const QarvFileSystemObject*> locations{script.destination()};
  for (const auto& source : script.sources()) locations.push_back(source.get());
  std::vector<std::unique_ptr<QarvFileSystemObject>> mountable;
  for (const QarvFileSystemObject* location : locations) {
    if (!location) continue;
    mountable.push_back(location->copy());
    if (auto* image = dynamic_cast<const QarvDiskImageFileSystemObject*>(location))
      mountable.push_back(image->parentFolder().copy());
  }
  return mountable;
}

QarvMountHelper* QarvMountHelper::processInstance() { return sProcessInstance; }

void QarvMountHelper::setProcessInstance(QarvMountHelper* helper) { sProcessInstance = helper; }

// The helper unmounts what is left once its channel closes; waiting lets that finish first.
QarvMountHelper::~QarvMountHelper() {
  // The helper's serve loop ends only when this end closes, so waiting first would block for ever.
  // The wait is retried when a signal interrupts it.
  channel_.close();
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

QarvMountHelper::Mounted QarvMountHelper::mount(const QarvFileSystemObject& location, int imageFd) {
  // The error number reported for a failure depends on the location's type.
  const QarvErrorNumber failure = dynamic_cast<const QarvDiskImageFileSystemObject*>(&location)
                                      ? QarvErrorDiskImageNotAttached
                                      : QarvErrorLocationNotReachable;
  // Missing answer keys give an empty mount point and false.
  PlistValue answer = request(PlistDict{{"op", "mount"}, {"key", location.identityKey()}}, imageFd, failure, location);
  return Mounted{answer.get("mountPoint", "").stringOr(""), answer.get("mountedHere", false).boolOr(false)};
}

bool QarvMountHelper::isConnected(const QarvFileSystemObject& location) {
  PlistValue answer =
      request(PlistDict{{"op", "connected"}, {"key", location.identityKey()}}, -1, QarvErrorLocationNotReachable, location);
  return answer.get("connected", false).boolOr(false);
}

void QarvMountHelper::unmount(const QarvFileSystemObject& location) {
  request(PlistDict{{"op", "unmount"}, {"key", location.identityKey()}}, -1, QarvErrorLocationNotReachable, location);
}

PlistValue QarvMountHelper::request(const PlistDict& message, int fd, QarvErrorNumber failureNumber,
                                    const QarvFileSystemObject& location) {
  // For a disk image, the reason is also stored under "logs".
  auto fail = [&](QarvErrorNumber number, const std::string& reason) {
    PlistDict info{{"itemData", PlistDict{{"description", location.displayDescription()}}}, {"reason", reason}};
    if (number == QarvErrorDiskImageNotAttached) info["logs"] = reason;
    return QarvCopyObjectException(number, std::nullopt, 0, info);
  };
  // Held across both send and receive, so the answers for two threads' requests cannot cross.
  std::lock_guard lock(mutex_);
  std::optional<SeqPacketChannel::Received> received;
  try {
    channel_.send(PlistValue(message), fd);
    received = channel_.receive();
  } catch (const std::exception& broken) {
    throw fail(failureNumber, std::string("the mount helper does not answer: ") + broken.what());
  }
  // No message means the helper closed its end.
  if (!received) throw fail(failureNumber, "the mount helper has ended");
  // Answers carry no descriptor; one that arrives is closed so that it is not kept open.
  if (received->fd >= 0) ::close(received->fd);
  const PlistValue& answer = received->message;
  // The helper's own error number is used when it sends one, otherwise the caller's.
  if (!answer.get("ok", false).boolOr(false))
    throw fail(static_cast<QarvErrorNumber>(answer.get("error", std::int64_t{failureNumber}).integerOr(failureNumber)),
               answer.get("reason", "").stringOr(""));
  return answer;
}
