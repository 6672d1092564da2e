#pragma once
// Distributed notifications between processes on Unix datagram sockets in one shared folder.
//
// Each center that observes binds its own socket file (mode 0666) in the folder; posting sends one
// datagram, a binary property list {"name", "object"?, "userInfo"?}, to every socket file there.
// Receivers get the sender's uid, gid and pid from the kernel and drop posts their observer's
// PeerRule refuses. A socket file whose owner is gone (connection refused) is removed by the poster.
// The folder is the caller's: it must exist, and where observers of several users share it, be
// sticky and world-writable (01777) so nobody can remove another's socket.
//
// Owns its receiving socket and socket file. post() may be called from any thread; observers are
// added, removed and called on the thread of the RunLoop given at construction.
// post() throws std::length_error when the notification exceeds kMaxBytes, PlistError when the
// user info cannot be encoded and std::system_error when the folder cannot be listed; addObserver() throws std::system_error when the socket cannot
// be set up. A receiver whose queue is full misses the post.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

#include "Notification.h"
#include "PeerRule.h"
#include "RunLoop.h"

class NotificationCenter {
 public:
  using ObserverId = std::uint64_t;
  using Callback = std::function<void(const Notification&)>;
  using Log = std::function<void(const std::string&)>;

  static constexpr std::size_t kMaxBytes = 64 * 1024;

  NotificationCenter(RunLoop& loop, std::string folder);
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  void post(const std::string& name, const std::optional<std::string>& object = std::nullopt,
            const std::optional<PlistValue>& userInfo = std::nullopt) const;

  // Calls `callback` for each notification named `name` (and, when given, with that object) whose
  // sender `senders` permits.
  ObserverId addObserver(const std::string& name, std::optional<std::string> object, PeerRule senders,
                         Callback callback);
  void removeObserver(ObserverId id);

  // Receives dropped and unreadable posts.
  void setLog(Log log);

 private:
  struct Observer {
    std::string name;
    std::optional<std::string> object;
    PeerRule senders;
    Callback callback;
  };

  void openSocket();
  void receiveAll();
  void deliver(const std::string& bytes, const PeerCredentials& sender);
  void log(const std::string& line) const;

  RunLoop& loop_;
  std::string folder_;
  int fd_ = -1;
  std::string socketPath_;
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  RunLoop::SourceId source_ = 0;
  ObserverId nextId_ = 1;
  std::map<ObserverId, Observer> observers_;
  Log log_;
};
