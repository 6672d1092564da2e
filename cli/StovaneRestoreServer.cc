/*
 * Client side of the restore server. open() asks the daemon to launch it, derives the socket
 * folder from the reply, and retries a first request until the server answers. Every later call
 * goes through request(), which turns an error reply into Refused; dictRequest adds the demand for
 * a dictionary. Listings and single items pass through checkItem before the caller sees them, so a
 * malformed reply throws instead of reaching the restore code. All requests use the one client_
 * built at construction.
 */
#include "StovaneRestoreServer.h"

#include <thread>

#include "MessagePortError.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvRestoreMessage.h"

namespace {

std::runtime_error protocolError(const std::string& what) {
  return std::runtime_error("the restore server broke the protocol: " + what);
}

// Checks one item and, through its optional content list, every item below it, recursing once per
// level. The first bad item throws for the whole reply.
void checkItem(const PlistValue& item) {
  if (!item.isDict()) throw protocolError("an item is not a dictionary");
  const PlistValue* name = item.find(kQarvRestoreItemNameKey);
  const PlistValue* handle = item.find(kQarvRestoreItemHandleKey);
  if (!name || !name->isString() || !handle || !handle->isInteger())
    throw protocolError("an item lacks its name or handle");
  if (!QarvRestoreNameIsPlain(name->string()))
    throw protocolError("an item is named \"" + name->string() + "\"");
  if (const PlistValue* content = item.find(kQarvRestoreItemContentKey)) {
    if (!content->isArray()) throw protocolError("an item's content is not a list");
    for (const PlistValue& child : content->array()) checkItem(child);
  }
}

}  // namespace

StovaneRestoreServer::StovaneRestoreServer(std::string folder, std::string portName)
    : folder_(std::move(folder)), portName_(std::move(portName)), client_(folder_, portName_) {}

std::unique_ptr<StovaneRestoreServer> StovaneRestoreServer::open(QarvDaemonCommunicationManager& daemon) {
  std::optional<PlistValue> reply = daemon.send(kQarvMsgLaunchRestoreServer);
  const PlistValue* socket = reply ? reply->find("socket") : nullptr;
  const PlistValue* portName = reply ? reply->find("portName") : nullptr;
  if (!socket || !socket->isString() || !portName || !portName->isString())
    throw std::runtime_error("the daemon started no restore server (its log tells why)");
  const std::string& path = socket->string();
  // The socket path must end in "/" and the port name, and the part before the last slash is the
  // folder: "/a/b/p" with port "p" gives folder "/a/b".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || path.substr(slash + 1) != portName->string())
    throw protocolError("the daemon's reply names the socket " + path + " for the port " + portName->string());
  std::unique_ptr<StovaneRestoreServer> server(new StovaneRestoreServer(path.substr(0, slash), portName->string()));
  // A server just started needs a moment before it serves its port.
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  // Retries every 50 ms only while the port is not found and kStartTimeout has not passed. Any
  // other error, or NotFound after the deadline, goes to the caller. The probe's reply is not
  // used.
  for (;;) {
    try {
      server->request(kQarvRestoreIsRoot, std::nullopt);
      return server;
    } catch (const MessagePortError& e) {
      if (e.reason() != MessagePortError::Reason::NotFound || std::chrono::steady_clock::now() > deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<PlistValue> StovaneRestoreServer::request(std::int32_t message,
                                                        const std::optional<PlistValue>& payload) {
  std::optional<PlistValue> reply = client_.sendRequest(message, payload, true, kTimeout);
  // Only a dictionary reply carrying the error key is an error; other replies, nullopt included,
  // are returned as they are.
  if (const PlistValue* error = reply && reply->isDict() ? reply->find(kQarvRestoreErrorKey) : nullptr) {
    // Throwing inside this try lets a PlistError raised while building the QarvError become a
    // protocol error. Refused is not a PlistError, so it leaves unchanged.
    try {
      throw Refused(QarvError::fromPlist(*error));
    } catch (const PlistError& e) {
      throw protocolError(std::string("an error reply that is no error: ") + e.what());
    }
  }
  return reply;
}

PlistDict StovaneRestoreServer::dictRequest(std::int32_t message, const std::optional<PlistValue>& payload) {
  std::optional<PlistValue> reply = request(message, payload);
  // Here no reply at all also breaks the protocol.
  if (!reply || !reply->isDict())
    throw protocolError("the reply to request " + std::to_string(message) + " is no dictionary");
  return reply->dict();
}

PlistArray StovaneRestoreServer::checkedItems(const PlistDict& reply) {
  auto items = reply.find("items");
  if (items == reply.end() || !items->second.isArray()) throw protocolError("a listing without its items");
  for (const PlistValue& item : items->second.array()) checkItem(item);
  // The array is returned only after every item in it passed checkItem.
  return items->second.array();
}

std::string StovaneRestoreServer::selectScript(const std::string& scriptPath) {
  const PlistDict reply = dictRequest(kQarvRestoreSelectScript, PlistValue(PlistDict{{"scriptPath", scriptPath}}));
  auto name = reply.find("name");
  // A reply without a string name gives an empty name instead of throwing.
  return name != reply.end() && name->second.isString() ? name->second.string() : std::string();
}

std::vector<PlistDate> StovaneRestoreServer::dates() {
  const PlistDict reply = dictRequest(kQarvRestoreDates, std::nullopt);
  auto dates = reply.find("dates");
  if (dates == reply.end() || !dates->second.isArray()) throw protocolError("no list of dates");
  std::vector<PlistDate> result;
  // One element that is not a date fails the whole list.
  for (const PlistValue& date : dates->second.array()) {
    if (!date.isDate()) throw protocolError("a date that is not a date");
    result.push_back(date.date());
  }
  return result;
}

void StovaneRestoreServer::selectDate(PlistDate date) {
  // The reply is not used; only an error reply matters, and request throws for it.
  request(kQarvRestoreSelectDate, PlistValue(PlistDict{{"date", date}}));
}

PlistDict StovaneRestoreServer::itemAtPath(PlistDate date, const std::string& path) {
  std::optional<PlistValue> reply =
      request(kQarvRestoreItemAtPath, PlistValue(PlistDict{{"date", date}, {"path", path}}));
  if (!reply) throw protocolError("no item for " + path);
  // checkItem throws unless the reply is a dictionary with a plain name and an integer handle, so
  // dict() below gets a dictionary.
  checkItem(*reply);
  return reply->dict();
}

PlistArray StovaneRestoreServer::content(std::int64_t handle, bool showHidden) {
  return checkedItems(
      dictRequest(kQarvRestoreContent, PlistValue(PlistDict{{"handle", handle}, {"showHidden", showHidden}})));
}

PlistArray StovaneRestoreServer::filter(std::int64_t handle, const std::string& text, bool showHidden) {
  return checkedItems(dictRequest(
      kQarvRestoreFilter, PlistValue(PlistDict{{"handle", handle}, {"text", text}, {"showHidden", showHidden}})));
}

std::uint64_t StovaneRestoreServer::startRestore(const std::vector<std::int64_t>& handles,
                                                 const std::string& destination, bool replace) {
  PlistArray list;
  for (std::int64_t handle : handles) list.emplace_back(handle);
  const PlistDict reply = dictRequest(
      kQarvRestoreStart, PlistValue(PlistDict{{"handles", list}, {"destination", destination}, {"replace", replace}}));
  auto serial = reply.find("serial");
  if (serial == reply.end() || !serial->second.isInteger()) throw protocolError("a restore without its serial");
  return static_cast<std::uint64_t>(serial->second.integer());
}

StovaneRestoreServer::Status StovaneRestoreServer::status() {
  const PlistDict reply = dictRequest(kQarvRestoreStatus, std::nullopt);
  // Unlike the other replies, missing or mistyped fields are not errors here; they leave the
  // defaults: not running, serial 0 and no results.
  Status status;
  if (auto running = reply.find("running"); running != reply.end() && running->second.isBool())
    status.running = running->second.boolean();
  if (auto serial = reply.find("serial"); serial != reply.end() && serial->second.isInteger())
    status.serial = static_cast<std::uint64_t>(serial->second.integer());
  if (auto results = reply.find("results"); results != reply.end() && results->second.isDict())
    status.results = results->second.dict();
  return status;
}
