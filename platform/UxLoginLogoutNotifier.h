#pragma once
// Watches who is logged in at the computer's console (ConsoleUser) and announces changes inside
// this process: "UxLoginNotification" when a user arrives, "UxLogoutNotification" when one leaves,
// each with the user's name, uid and gid. A switch from one user to another is a logout followed
// by a login. The engine reads the console's uid from it; the daemon reacts to logins.
//
// The console is looked at when the notifier is made (which announces a user already there), then
// every kPollInterval; kFirstNotificationDelay after the start the console's user, when it is a
// regular account, is announced once more for observers that came late.
//
// One per process is the shared instance (the first made). Threads: made, observed and announced
// on the thread of the RunLoop given (or before that loop runs); currentUID() and the other
// readers from any thread. The constructor throws std::system_error when the loop refuses a timer.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "ConsoleUser.h"
#include "PlistValue.h"
#include "RunLoop.h"

inline constexpr const char* kUxLoginNotification = "UxLoginNotification";
inline constexpr const char* kUxLogoutNotification = "UxLogoutNotification";
inline constexpr const char* kUxLoginLogoutNotifierUsernameKey = "UxLoginLogoutNotifierUsernameKey";
inline constexpr const char* kUxLoginLogoutNotifierUIDKey = "UxLoginLogoutNotifierUIDKey";
inline constexpr const char* kUxLoginLogoutNotifierGIDKey = "UxLoginLogoutNotifierGIDKey";

class UxLoginLogoutNotifier {
 public:
  using ObserverId = std::uint64_t;
  // Receives the notification's name and its user information.
  using Observer = std::function<void(const std::string& name, const PlistDict& userInfo)>;

  // Nominal durations, on the shared clock.
  static constexpr std::chrono::seconds kPollInterval{2};
  static constexpr std::chrono::seconds kFirstNotificationDelay{3};
  // The first uid of a regular account: the delayed announcement leaves out system accounts.
  static constexpr uid_t kFirstRegularUID = 1000;

  explicit UxLoginLogoutNotifier(RunLoop& loop, ConsoleUser console = ConsoleUser());
  ~UxLoginLogoutNotifier();
  UxLoginLogoutNotifier(const UxLoginLogoutNotifier&) = delete;
  UxLoginLogoutNotifier& operator=(const UxLoginLogoutNotifier&) = delete;

  // The first notifier made in this process and not yet destroyed, or null.
  static UxLoginLogoutNotifier* sharedInstance();

  // Nothing while nobody is at the console.
  std::optional<uid_t> currentUID() const;
  std::optional<gid_t> currentGID() const;
  std::string currentUsername() const;

  // Observers are called on the loop's thread, in the order they were added.
  ObserverId addObserver(Observer observer);
  void removeObserver(ObserverId id);

  // Looks at the console now and announces a change (also called by the poll timer).
  void processCallback();

 private:
  void delayedFirstNotification();
  void sendNotification(const char* name, const std::string& user, std::int64_t uid, std::int64_t gid);

  RunLoop& loop_;
  const ConsoleUser console_;
  std::atomic<std::int64_t> uid_{-1};
  std::atomic<std::int64_t> gid_{-1};
  mutable std::mutex nameMutex_;
  std::string name_;
  ObserverId nextId_ = 1;
  std::map<ObserverId, Observer> observers_;
  RunLoop::SourceId pollTimer_ = 0;
  RunLoop::SourceId firstTimer_ = 0;
};
