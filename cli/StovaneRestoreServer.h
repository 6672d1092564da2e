#pragma once
// The command line's client of the caller's restore server: asks the daemon for it (message 4122),
// waits until it serves its port, then sends the requests of QarvRestoreMessage.h and checks what
// comes back (the kinds of the replies, and item names: never "/", NUL, "." or "..").
//
// Owns one port client, one connection for the whole command: the server goes once its last client
// has gone. The command line's thread. Requests throw Refused for a request the server answered
// with an error, MessagePortError when it cannot be reached, and std::runtime_error for a reply
// that breaks the protocol; open() throws std::runtime_error when the daemon starts no server.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "MessagePortClient.h"
#include "PlistValue.h"
#include "QarvError.h"

class QarvDaemonCommunicationManager;

class StovaneRestoreServer {
 public:
  // The server's error reply.
  class Refused : public std::runtime_error {
   public:
    explicit Refused(QarvError error) : std::runtime_error(error.detailedDescription()), error_(std::move(error)) {}
    const QarvError& error() const { return error_; }

   private:
    QarvError error_;
  };

  struct Status {
    bool running = false;
    std::uint64_t serial = 0;
    std::optional<PlistDict> results;
  };

  // How long a server the daemon just started may take to serve its port.
  static constexpr std::chrono::milliseconds kStartTimeout{15000};
  static constexpr std::chrono::milliseconds kTimeout{30000};

  static std::unique_ptr<StovaneRestoreServer> open(QarvDaemonCommunicationManager& daemon);

  const std::string& folder() const { return folder_; }
  const std::string& portName() const { return portName_; }

  // The script's name.
  std::string selectScript(const std::string& scriptPath);
  std::vector<PlistDate> dates();
  void selectDate(PlistDate date);
  PlistDict itemAtPath(PlistDate date, const std::string& path);
  PlistArray content(std::int64_t handle, bool showHidden);
  PlistArray filter(std::int64_t handle, const std::string& text, bool showHidden);
  std::uint64_t startRestore(const std::vector<std::int64_t>& handles, const std::string& destination, bool replace);
  Status status();

 private:
  StovaneRestoreServer(std::string folder, std::string portName);
  std::optional<PlistValue> request(std::int32_t message, const std::optional<PlistValue>& payload);
  PlistDict dictRequest(std::int32_t message, const std::optional<PlistValue>& payload);
  // The items of a listing reply, each checked (and those under "content" too).
  static PlistArray checkedItems(const PlistDict& reply);

  std::string folder_;
  std::string portName_;
  MessagePortClient client_;
};
