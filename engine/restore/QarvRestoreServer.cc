/*
 * Runs the per-user restore server. serve makes the private port folder and the port, then hands
 * them to a server object that lives until the process exits. Only peers with this process's
 * effective uid are answered, and their requests go to member methods that check the payload and
 * call the restore controller. Each handler is wrapped so that any exception becomes an error
 * dictionary under kQarvRestoreErrorKey. Connection changes, the terminate request and the
 * controller's end-of-restore callback all lead to endIfIdle, which exits once no restore runs and
 * either no client is left or termination was asked.
 */
#include "QarvRestoreServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "MessagePortServer.h"
#include "Paths.h"
#include "PeerRule.h"
#include "QarvCopyObjectException.h"
#include "QarvMainController.h"
#include "QarvMessengerPort.h"
#include "QarvProcessExit.h"
#include "QarvRestoreController.h"
#include "QarvRestoreMessage.h"
#include "RunLoop.h"
#include "SystemLog.h"

namespace {

// The per-user folder of the port: made private when missing, and used only when it is this
// user's own, a real folder and closed to everybody else.
std::string privateFolder(const Paths& paths) {
  const uid_t uid = geteuid();
  const std::string folder = paths.runtimeFolder() + "/" + kQarvRestoreFolderPrefix + std::to_string(uid);
  // A folder that already exists is accepted here and then checked below.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), "cannot make " + folder);
  struct stat status {};
  // lstat rather than stat, so a symbolic link in the folder's place fails the S_ISDIR test
  // instead of being followed.
  if (lstat(folder.c_str(), &status) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot read " + folder);
  // Any group or other permission bit refuses the folder: for example, mode 0755 gives 0755 & 077
  // = 055, which is not zero.
  if (!S_ISDIR(status.st_mode) || status.st_uid != uid || (status.st_mode & 077) != 0)
    throw std::runtime_error(folder + " is not a private folder of uid " + std::to_string(uid));
  return folder;
}

QarvCopyObjectException badRequest(const std::string& reason) {
  // Malformed requests are reported as QarvErrorOperationFailed, with the reason in its info
  // dictionary under "reason".
  return QarvCopyObjectException(QarvErrorOperationFailed, std::nullopt, 0, PlistDict{{"reason", reason}});
}

const PlistValue& field(const MessageRequest& request, const char* key) {
  // A request with no payload fails the same way as a payload that lacks the key.
  const PlistValue* value = request.payload ? request.payload->find(key) : nullptr;
  if (!value) throw badRequest(std::string("the request has no \"") + key + "\"");
  return *value;
}

PlistDate dateIn(const MessageRequest& request) {
  const PlistValue& date = field(request, "date");
  if (!date.isDate()) throw badRequest("\"date\" is not a date");
  return date.date();
}

std::int64_t handleIn(const PlistValue& value) {
  if (!value.isInteger()) throw badRequest("a handle is not an integer");
  return value.integer();
}

bool flagIn(const MessageRequest& request, const char* key) {
  // A missing payload or a missing key reads as false.
  return request.payload && request.payload->get(key, false).boolOr(false);
}

PlistValue items(const std::vector<QarvFSObjectWrapper*>& wrappers, bool showHidden) {
  PlistArray list;
  for (QarvFSObjectWrapper* wrapper : wrappers)
    if (showHidden || !wrapper->isHidden()) list.push_back(wrapper->itemDictionary());
  return PlistDict{{"items", std::move(list)}};
}

// Every refusal and failure of a request goes back as its error, never as an empty answer.
template <class Call>
MessagePortServer::Handler answering(Call call) {
  // Exceptions never leave the handler: a QarvCopyObjectException keeps its own error, and any
  // other std::exception becomes a bad-request error carrying its what() text.
  return [call](const MessageRequest& request) -> std::optional<PlistValue> {
    try {
      return call(request);
    } catch (const QarvCopyObjectException& failure) {
      return PlistValue(PlistDict{{kQarvRestoreErrorKey, failure.copyError().toPlist()}});
    } catch (const std::exception& failure) {
      return PlistValue(PlistDict{{kQarvRestoreErrorKey, badRequest(failure.what()).copyError().toPlist()}});
    }
  };
}

}  // namespace

int QarvRestoreServer::serve(const Paths& paths) {
  // Objects the threads use live until the process ends; it ends by _exit, never by unwinding.
  auto* loop = new RunLoop;
  std::unique_ptr<MessagePortServer> port;
  try {
    port = std::make_unique<MessagePortServer>(*loop, privateFolder(paths), kQarvRestorePortName, 0600);
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Can't launch restore server: ") + failure.what());
    // The only return from serve: once the port exists, serve never comes back.
    return 1;
  }
  // The loop is made the main controller's main run loop before the server, and so the restore
  // controller, is built.
  QarvMainController::setMainRunLoop(loop);
  auto* server = new QarvRestoreServer(*loop, std::move(port));
  SystemLog::write("Restore server of uid " + std::to_string(geteuid()) + " serving " +
                   server->port_->socketPath());
  // run is called again whenever it returns, so this thread serves until endIfIdle exits the
  // process.
  for (;;) loop->run();
}

QarvRestoreServer::QarvRestoreServer(RunLoop& loop, std::unique_ptr<MessagePortServer> port)
    : loop_(loop),
      port_(std::move(port)),
      controller_(std::make_unique<QarvRestoreController>([this] { loop_.post([this] { restoreEnded(); }); })) {
  registerHandlers();
  port_->setConnectionObserver([this](const PeerCredentials& peer, bool opened) { connectionChanged(peer, opened); });
  // If no client has connected within kFirstClientWait (60 seconds), the process ends, unless a
  // restore is already running.
  loop_.addTimer(std::chrono::duration_cast<std::chrono::milliseconds>(kFirstClientWait), [this] {
    if (!everServed_) endIfIdle();
  });
}

QarvRestoreServer::~QarvRestoreServer() = default;

void QarvRestoreServer::registerHandlers() {
  const uid_t own = geteuid();
  // Every handler admits only peers whose uid equals the effective uid captured here.
  const PeerRule client = PeerRule::custom("the server's own user", [own](const PeerCredentials& peer) {
    return peer.uid == own;
  });
  port_->setLog([](const std::string& line) { SystemLog::write("Restore port: " + line); });
  // Run requests are answered by lending them the messenger of the restore in progress, through
  // the controller's lent messenger.
  QarvMessengerPort::setRunHandlers(*port_, client, [this](const QarvMessengerPort::Serve& serve) {
    return controller_->lentMessenger().lend(serve);
  });
  using Answer = std::optional<PlistValue> (QarvRestoreServer::*)(const MessageRequest&);
  // route wraps a pointer to a member method in an answering handler; the lambda captures answer
  // by value, so the handler outlives this local helper.
  auto route = [&](QarvRestoreMessage message, Answer answer) {
    port_->setHandler(message, client,
                      answering([this, answer](const MessageRequest& r) { return (this->*answer)(r); }));
  };
  route(kQarvRestoreSelectScript, &QarvRestoreServer::selectScript);
  route(kQarvRestoreDates, &QarvRestoreServer::dates);
  route(kQarvRestoreSelectDate, &QarvRestoreServer::selectDate);
  route(kQarvRestoreRootItem, &QarvRestoreServer::rootItem);
  route(kQarvRestoreItemAtPath, &QarvRestoreServer::itemAtPath);
  route(kQarvRestoreContent, &QarvRestoreServer::content);
  route(kQarvRestoreFilter, &QarvRestoreServer::filter);
  route(kQarvRestoreStart, &QarvRestoreServer::startRestore);
  route(kQarvRestoreTerminate, &QarvRestoreServer::terminate);
  port_->setHandler(kQarvRestoreStatus, client,
                    answering([this](const MessageRequest&) { return PlistValue(controller_->status()); }));
  port_->setHandler(kQarvRestoreIsRoot, client,
                    answering([](const MessageRequest&) { return PlistValue(geteuid() == 0); }));
  port_->setHandler(kQarvRestoreSetDisplayUncompleteCD, client, answering([this](const MessageRequest& request) {
                      // The whole payload is read as the boolean, not a key in it; a missing
                      // payload means false.
                      controller_->setDisplayUncompleteCD(request.payload && request.payload->boolOr(false));
                      return PlistValue(PlistDict{});
                    }));
}

// Only the served user's connections count: a refused peer's neither keeps the server alive nor
// ends it.
void QarvRestoreServer::connectionChanged(const PeerCredentials& peer, bool opened) {
  if (peer.uid != geteuid()) return;
  if (opened) {
    ++clients_;
    everServed_ = true;
    return;
  }
  --clients_;
  // Closing the last connection ends the process right away if no restore is running.
  endIfIdle();
}

void QarvRestoreServer::restoreEnded() { endIfIdle(); }

void QarvRestoreServer::endIfIdle() {
  // A running restore always postpones the end; restoreEnded brings the server back here when the
  // restore finishes.
  if (controller_->isRestoring()) return;
  // Open clients keep the process alive unless terminate was requested.
  if (clients_ > 0 && !terminating_) return;
  SystemLog::write(terminating_ ? "Restore server terminated" : "Restore server: no client left");
  QarvProcessExit::exitProcess(0);
}

std::optional<PlistValue> QarvRestoreServer::selectScript(const MessageRequest& request) {
  const PlistValue& path = field(request, "scriptPath");
  if (!path.isString()) throw badRequest("\"scriptPath\" is not a string");
  // Answers with the name the controller returns for the chosen script path.
  return PlistValue(PlistDict{{"name", controller_->setSelectedScript(path.string())}});
}

std::optional<PlistValue> QarvRestoreServer::dates(const MessageRequest&) {
  PlistArray list;
  for (const PlistDate& date : controller_->availableExecutionDates()) list.push_back(date);
  return PlistValue(PlistDict{{"dates", std::move(list)}});
}

std::optional<PlistValue> QarvRestoreServer::selectDate(const MessageRequest& request) {
  controller_->setSelectedDate(dateIn(request));
  return PlistValue(PlistDict{});
}

std::optional<PlistValue> QarvRestoreServer::rootItem(const MessageRequest& request) {
  return PlistValue(controller_->rootItemForDate(dateIn(request)).itemDictionary());
}

std::optional<PlistValue> QarvRestoreServer::itemAtPath(const MessageRequest& request) {
  const PlistValue& path = field(request, "path");
  if (!path.isString()) throw badRequest("\"path\" is not a string");
  return PlistValue(controller_->itemAtPath(dateIn(request), path.string()).itemDictionary());
}

std::optional<PlistValue> QarvRestoreServer::content(const MessageRequest& request) {
  QarvFSObjectWrapper& item = controller_->item(handleIn(field(request, "handle")));
  return items(item.content(controller_->wrapper()), flagIn(request, "showHidden"));
}

std::optional<PlistValue> QarvRestoreServer::filter(const MessageRequest& request) {
  QarvFSObjectWrapper& item = controller_->item(handleIn(field(request, "handle")));
  const PlistValue& text = field(request, "text");
  // An empty search text is refused in the same way as a value that is not a string.
  if (!text.isString() || text.string().empty()) throw badRequest("\"text\" is not a text to search for");
  if (!item.isDirectory()) throw badRequest("only a folder can be searched");
  PlistArray kept = item.filter(text.string(), flagIn(request, "showHidden"), controller_->wrapper());
  return PlistValue(PlistDict{{"items", std::move(kept)}});
}

std::optional<PlistValue> QarvRestoreServer::startRestore(const MessageRequest& request) {
  const PlistValue& handles = field(request, "handles");
  if (!handles.isArray()) throw badRequest("\"handles\" is not a list");
  std::vector<std::int64_t> chosen;
  // Every handle must be an integer, so one bad entry refuses the whole request before the
  // controller is called.
  for (const PlistValue& handle : handles.array()) chosen.push_back(handleIn(handle));
  const PlistValue& destination = field(request, "destination");
  if (!destination.isString()) throw badRequest("\"destination\" is not a path");
  // The controller's serial goes back to the client under "serial".
  const std::int64_t serial = controller_->restore(chosen, destination.string(), flagIn(request, "replace"));
  return PlistValue(PlistDict{{"serial", serial}});
}

// Ends on the loop's next turn, once this reply is on its way, or when the running restore ends.
std::optional<PlistValue> QarvRestoreServer::terminate(const MessageRequest&) {
  terminating_ = true;
  // Posting lets this reply leave before the process can exit; if a restore is running,
  // restoreEnded later finds terminating_ set and ends the process then.
  loop_.post([this] { endIfIdle(); });
  return PlistValue(PlistDict{});
}
