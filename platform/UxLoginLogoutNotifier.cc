#include "UxLoginLogoutNotifier.h"

#include "Clock.h"

namespace {

std::atomic<UxLoginLogoutNotifier*> sSharedInstance{nullptr};

std::chrono::milliseconds real(std::chrono::seconds nominal) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::shared().scaled(nominal));
}

}  // namespace

UxLoginLogoutNotifier::UxLoginLogoutNotifier(RunLoop& loop, ConsoleUser console)
    : loop_(loop), console_(std::move(console)) {
  UxLoginLogoutNotifier* none = nullptr;
  sSharedInstance.compare_exchange_strong(none, this);
  processCallback();
  pollTimer_ = loop_.addRepeatingTimer(real(kPollInterval), real(kPollInterval), [this] { processCallback(); });
  firstTimer_ = loop_.addTimer(real(kFirstNotificationDelay), [this] { delayedFirstNotification(); });
}

UxLoginLogoutNotifier::~UxLoginLogoutNotifier() {
  loop_.remove(pollTimer_);
  loop_.remove(firstTimer_);
  UxLoginLogoutNotifier* self = this;
  sSharedInstance.compare_exchange_strong(self, nullptr);
}

UxLoginLogoutNotifier* UxLoginLogoutNotifier::sharedInstance() { return sSharedInstance; }

std::optional<uid_t> UxLoginLogoutNotifier::currentUID() const {
  const std::int64_t uid = uid_;
  if (uid < 0) return std::nullopt;
  return static_cast<uid_t>(uid);
}

std::optional<gid_t> UxLoginLogoutNotifier::currentGID() const {
  const std::int64_t gid = gid_;
  if (gid < 0) return std::nullopt;
  return static_cast<gid_t>(gid);
}

std::string UxLoginLogoutNotifier::currentUsername() const {
  std::lock_guard lock(nameMutex_);
  return name_;
}

UxLoginLogoutNotifier::ObserverId UxLoginLogoutNotifier::addObserver(Observer observer) {
  const ObserverId id = nextId_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void UxLoginLogoutNotifier::removeObserver(ObserverId id) { observers_.erase(id); }

// A change of the uid is announced; a new name or group for the same uid is only stored.
void UxLoginLogoutNotifier::processCallback() {
  const std::optional<ConsoleUser::Session> session = console_.current();
  const std::int64_t newUID = session ? static_cast<std::int64_t>(session->uid) : -1;
  const std::int64_t newGID =
      session && session->gid != static_cast<gid_t>(-1) ? static_cast<std::int64_t>(session->gid) : -1;
  const std::string newName = session ? session->name : std::string();
  const std::int64_t oldUID = uid_;
  if (newUID != oldUID) {
    if (oldUID != -1) sendNotification(kUxLogoutNotification, currentUsername(), oldUID, gid_);
    if (newUID != -1) sendNotification(kUxLoginNotification, newName, newUID, newGID);
  }
  {
    std::lock_guard lock(nameMutex_);
    name_ = newName;
  }
  uid_ = newUID;
  gid_ = newGID;
}

void UxLoginLogoutNotifier::delayedFirstNotification() {
  firstTimer_ = 0;
  const std::optional<ConsoleUser::Session> session = console_.current();
  if (!session || session->uid < kFirstRegularUID) return;
  const std::int64_t gid = session->gid != static_cast<gid_t>(-1) ? static_cast<std::int64_t>(session->gid) : -1;
  sendNotification(kUxLoginNotification, session->name, session->uid, gid);
}

void UxLoginLogoutNotifier::sendNotification(const char* name, const std::string& user, std::int64_t uid,
                                             std::int64_t gid) {
  const PlistDict userInfo{{kUxLoginLogoutNotifierUsernameKey, user},
                           {kUxLoginLogoutNotifierUIDKey, uid},
                           {kUxLoginLogoutNotifierGIDKey, gid}};
  // A copy: an observer may add or remove observers while it is called.
  const std::map<ObserverId, Observer> observers = observers_;
  for (const auto& [id, observer] : observers) observer(name, userInfo);
}
