/*
 * Delivers named notifications between processes through a folder of datagram sockets. post()
 * encodes the name, object and userInfo as a binary property list and sends it once to every
 * socket file in the folder, removing files whose sockets refuse it. The first addObserver() binds
 * a socket of its own under a random name with SO_PASSCRED and registers it on the RunLoop.
 * receiveAll() drains that socket, and deliver() parses each datagram, matches observers by name
 * and object, checks each observer's PeerRule against the kernel credentials and then runs the
 * callbacks. The destructor removes the socket file only while it is still the one this center
 * bound.
 */
#include "NotificationCenter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "PlistCodec.h"
#include "UnixSocketAddress.h"

namespace {

// At most this many datagrams are read per readable event.
constexpr int kDatagramsPerWakeUp = 64;

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string describe(const PeerCredentials& peer) {
  return "pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid);
}

// The pid plus 64 random bits as 16 zero-padded hex digits; a clash on bind is retried with a
// fresh name in openSocket.
std::string uniqueSocketName() {
  std::uint64_t random = 0;
  if (getrandom(&random, sizeof random, 0) != sizeof random) throwErrno("getrandom");
  char name[64];
  std::snprintf(name, sizeof name, "observer-%d-%016llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(random));
  return name;
}

// The notification a datagram carries; nothing when it is not one of ours.
std::optional<Notification> parse(const std::string& bytes) {
  PlistValue value;
  try {
    value = PlistCodec::decode(bytes);
  } catch (const PlistError&) {
    return std::nullopt;
  }
  const PlistValue* name = value.find("name");
  if (!name || !name->isString()) return std::nullopt;
  Notification notification;
  notification.name = name->string();
  if (const PlistValue* object = value.find("object")) {
    if (!object->isString()) return std::nullopt;
    notification.object = object->string();
  }
  if (const PlistValue* userInfo = value.find("userInfo")) notification.userInfo = *userInfo;
  return notification;
}

}  // namespace

NotificationCenter::NotificationCenter(RunLoop& loop, std::string folder) : loop_(loop), folder_(std::move(folder)) {}

NotificationCenter::~NotificationCenter() {
  // fd_ stays negative until openSocket succeeds, so a center that never observed has nothing to
  // remove or unlink.
  if (fd_ < 0) return;
  loop_.remove(source_);
  close(fd_);
  struct stat st;
  // Unlinked only when device and inode still match the socket this center bound, so a file that
  // took its place is left alone.
  if (lstat(socketPath_.c_str(), &st) == 0 && st.st_dev == socketDevice_ && st.st_ino == socketInode_)
    unlink(socketPath_.c_str());
}

void NotificationCenter::setLog(Log log) { log_ = std::move(log); }

void NotificationCenter::log(const std::string& line) const {
  if (log_) log_(line);
}

void NotificationCenter::post(const std::string& name, const std::optional<std::string>& object,
                              const std::optional<PlistValue>& userInfo) const {
  PlistDict message{{"name", name}};
  if (object) message["object"] = *object;
  if (userInfo) message["userInfo"] = *userInfo;
  const std::string bytes = PlistCodec::encode(PlistValue(std::move(message)), PlistFormat::Binary);
  // The size is checked before any socket is touched; receivers size their buffer from the same
  // kMaxBytes.
  if (bytes.size() > kMaxBytes)
    throw std::length_error("notification \"" + name + "\" takes " + std::to_string(bytes.size()) +
                            " bytes, more than " + std::to_string(kMaxBytes));

  DIR* dir = opendir(folder_.c_str());
  if (!dir) throwErrno("opendir " + folder_);
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    // errno is saved before closedir can change it.
    int saved = errno;
    closedir(dir);
    throw std::system_error(saved, std::generic_category(), "socket");
  }
  while (dirent* entry = readdir(dir)) {
    std::string entryName = entry->d_name;
    struct stat st;
    // Only socket files, never a symlink that could lead a post elsewhere.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) continue;
    std::optional<UnixSocketAddress> address;
    try {
      address.emplace(folder_, entryName);
    } catch (const std::invalid_argument&) {
      continue;
    }
    // With MSG_DONTWAIT an observer whose queue is full just misses the post, and only
    // ECONNREFUSED, meaning no socket is bound at that path, removes the file.
    if (sendto(sock, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, address->get(), address->size()) < 0 &&
        errno == ECONNREFUSED)
      unlinkat(dirfd(dir), entry->d_name, 0);  // its observer is gone
  }
  close(sock);
  closedir(dir);
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const std::string& name,
                                                               std::optional<std::string> object, PeerRule senders,
                                                               Callback callback) {
  if (fd_ < 0) openSocket();
  ObserverId id = nextId_++;
  observers_.emplace(id, Observer{name, std::move(object), std::move(senders), std::move(callback)});
  return id;
}

void NotificationCenter::removeObserver(ObserverId id) { observers_.erase(id); }

void NotificationCenter::openSocket() {
  // Non-blocking, so receiveAll can drain the socket until EAGAIN without stalling the loop.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throwErrno("socket");
  try {
    int on = 1;
    // SO_PASSCRED makes the kernel attach SCM_CREDENTIALS to each received datagram, which
    // receiveAll requires.
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) throwErrno("setsockopt(SO_PASSCRED)");
    std::optional<UnixSocketAddress> address;
    for (;;) {
      address.emplace(folder_, uniqueSocketName());
      if (bind(fd, address->get(), address->size()) == 0) break;
      if (errno != EADDRINUSE) throwErrno("bind " + address->path());
    }
    // Anyone may post; each observer decides whom it listens to from the kernel's credentials.
    if (chmod(address->path().c_str(), 0666) != 0) throwErrno("chmod " + address->path());
    struct stat st;
    // Device and inode are recorded so the destructor can tell its own socket file from a
    // replacement.
    if (stat(address->path().c_str(), &st) != 0) throwErrno("stat " + address->path());
    source_ = loop_.addFd(fd, RunLoop::kReadable, [this](unsigned) { receiveAll(); });
    socketPath_ = address->path();
    socketDevice_ = st.st_dev;
    socketInode_ = st.st_ino;
    // fd_ is set last, so after a failure it stays negative and the next addObserver tries again.
    fd_ = fd;
  } catch (...) {
    close(fd);
    throw;
  }
}

void NotificationCenter::receiveAll() {
  // One byte beyond kMaxBytes, so a datagram larger than any valid post is flagged MSG_TRUNC
  // instead of fitting exactly.
  std::vector<char> buffer(kMaxBytes + 1);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  for (int i = 0; i < kDatagramsPerWakeUp; ++i) {
    iovec iov{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // Reset on every pass because recvmsg overwrites msg_controllen with the length it used.
    message.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd_, &message, MSG_DONTWAIT);
    if (n < 0) {
      // An interrupted receive still counts toward the per-wakeup limit.
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        log("notifications: receiving failed: " + std::error_code(errno, std::generic_category()).message());
      return;
    }
    const ucred* cred = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
        cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    // A datagram without credentials, or one whose data or control part was cut short, is dropped,
    // since the sender could not be checked or the content is partial.
    if (!cred || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
      log("notifications: dropped a datagram without credentials or cut short");
      continue;
    }
    deliver(std::string(buffer.data(), static_cast<std::size_t>(n)), PeerCredentials{cred->pid, cred->uid, cred->gid});
  }
}

void NotificationCenter::deliver(const std::string& bytes, const PeerCredentials& sender) {
  std::optional<Notification> notification = parse(bytes);
  if (!notification) {
    log("notifications: dropped an unreadable post from " + describe(sender));
    return;
  }
  notification->sender = sender;
  std::vector<ObserverId> matching;
  for (const auto& [id, observer] : observers_) {
    // An observer without an object matches any object; one with an object needs an equal one, so
    // a notification without an object never matches it.
    if (observer.name != notification->name || (observer.object && observer.object != notification->object)) continue;
    if (!observer.senders.permits(sender)) {
      log("notifications: dropped \"" + notification->name + "\" from " + describe(sender) + ": observer allows " +
          observer.senders.description());
      continue;
    }
    // Matching ids are gathered first so the callbacks run only after the map is no longer being
    // iterated.
    matching.push_back(id);
  }
  // A callback may remove observers, including ones still to be called here.
  for (ObserverId id : matching) {
    auto it = observers_.find(id);
    if (it == observers_.end()) continue;
    // The callback is copied so it stays alive even if it removes its own observer while running.
    Callback callback = it->second.callback;
    callback(*notification);
  }
}
