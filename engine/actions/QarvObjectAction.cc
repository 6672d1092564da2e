#include "QarvObjectAction.h"

#include <mutex>

#include "QarvActionSupervisor.h"

namespace {

// Real indexes start at 1 so that 0 keeps meaning "not assigned yet".
std::atomic<std::uint64_t> sCurrentRealIndex{1};

// Guards items passing between their resting and their whole form, on every action: waking is
// rare next to everything else an action does, so one lock costs nothing worth splitting.
std::mutex sRestingLock;

}  // namespace

QarvObjectAction::QarvObjectAction(QarvFSObjectInfo* left, QarvFSObjectInfo* right)
    : left_(QarvFSObjectRef::retain(left)), right_(QarvFSObjectRef::retain(right)) {}

QarvObjectAction::~QarvObjectAction() = default;

void QarvObjectAction::setError(std::optional<QarvCopyObjectException> error) {
  error_ = error ? std::make_unique<QarvCopyObjectException>(std::move(*error)) : nullptr;
}

// Only a plain item that this action alone holds rests: an object shared with another action, a
// record or a table keeps its identity, which a remade object would not have.
std::unique_ptr<QarvObjectAction::RestingItem> QarvObjectAction::restingFormOf(QarvFSObjectRef& item) {
  if (!item || !item->canBeRemadeFromName() || !QarvFSObjectInfoIsHeldOnce(item.get())) return nullptr;
  auto resting = std::make_unique<RestingItem>(
      RestingItem{QarvFSObjectRef::retain(item->getParent()), item->getName()});
  item = {};
  return resting;
}

QarvFSObjectRef QarvObjectAction::remake(const RestingItem& item) {
  QarvFSObjectRef made = item.parent->copyVirtualSubItemWithName(item.name);
  // An item gone meanwhile stays an object that does not exist; running the action reports it.
  if (made) made->refreshInfo();
  return made;
}

void QarvObjectAction::restItems() {
  if (running_.load()) return;
  std::lock_guard hold(sRestingLock);
  if (!restingLeft_) restingLeft_ = restingFormOf(left_);
  if (!restingRight_) restingRight_ = restingFormOf(right_);
  resting_.store(restingLeft_ || restingRight_, std::memory_order_release);
}

void QarvObjectAction::wakeItems() const {
  std::lock_guard hold(sRestingLock);
  if (!resting_.load(std::memory_order_relaxed)) return;
  if (restingLeft_) left_ = remake(*std::exchange(restingLeft_, nullptr));
  if (restingRight_) right_ = remake(*std::exchange(restingRight_, nullptr));
  resting_.store(false, std::memory_order_release);
}

std::string QarvObjectAction::copyDisplayedMessage() const {
  return "com.quarnel.stovane " + std::to_string(getTypeId());
}

PlistDict QarvObjectAction::copyPropertyListValue() const {
  PlistDict dict;
  wakeIfResting();
  if (left_) {
    if (auto url = left_->copyURLString()) dict["leftURL"] = *url;
    dict["sourceName"] = left_->copyDisplayedName();
    dict["leftIsDir"] = left_->isDirectory();
  }
  if (right_) {
    if (auto url = right_->copyURLString()) dict["rightURL"] = *url;
    dict["destinationName"] = right_->copyDisplayedName();
    dict["rightIsDir"] = right_->isDirectory();
  }
  dict["displayedMessage"] = copyDisplayedMessage();
  dict["type"] = static_cast<std::int32_t>(getTypeId());
  dict["sizeCopied"] = static_cast<std::int64_t>(displayedSizeCopied());
  dict["trueSizeCopied"] = static_cast<std::int64_t>(sizeCopied());
  dict["sizeToCopy"] = static_cast<std::int64_t>(displayedSizeToCopy());
  return dict;
}

// Every action but the Unknown one offers itself (tag 0) and "Disable" (tag 1).
PlistDict QarvObjectAction::copyPreviewPropertyListValue() const {
  PlistDict dict = copyPropertyListValue();
  dict["AttrStringFileName"] = getActionAttributedStringFileName();
  PlistDict planned = dict;
  planned["tag"] = static_cast<std::int32_t>(kPlannedTag);
  PlistDict disable{{"AttrStringFileName", "Disable"}, {"tag", static_cast<std::int32_t>(kDisabledTag)}};
  dict["OtherPossibleActions"] = PlistArray{std::move(planned), std::move(disable)};
  dict["realIndex"] = static_cast<std::int64_t>(getRealIndex());
  return dict;
}

std::vector<QarvFSObjectInfo*> QarvObjectAction::plannedItems() const {
  wakeIfResting();
  std::vector<QarvFSObjectInfo*> items;
  if (left_) items.push_back(left_.get());
  if (right_) items.push_back(right_.get());
  return items;
}

std::vector<QarvFSObjectInfo*> QarvObjectAction::sourceSideItem() const {
  QarvFSObjectInfo* item = isToRight() ? getInfoLeft() : getInfoRight();
  if (!item) return {};
  return {item};
}

std::uint64_t QarvObjectAction::getRealIndex() const {
  std::uint64_t index = realIndex_.load();
  if (index != 0) return index;
  const std::uint64_t fresh = sCurrentRealIndex.fetch_add(1);
  // Another thread may have assigned one meanwhile; its number stands and `fresh` is unused.
  return realIndex_.compare_exchange_strong(index, fresh) ? fresh : index;
}

void QarvObjectAction::run() {
  running_.store(true);
  wakeIfResting();
  try {
    if (isDisabled()) throw QarvFSObjectStopped(QarvErrorExcludedByFilters, left_.get());
    internalRun();
  } catch (const QarvCopyObjectException& failure) {
    running_.store(false);
    if (failure.isFatal()) throw;
    error_ = std::make_unique<QarvCopyObjectException>(failure);
    return;
  } catch (...) {
    running_.store(false);
    throw;
  }
  running_.store(false);
}

void QarvObjectAction::internalRun() { throw QarvFSObjectUnsupported(); }

void QarvObjectAction::pauseIfNeeded() {
  if (supervisor_) supervisor_->pauseIfNeeded();
}

bool QarvObjectAction::isStopRequested() const { return supervisor_ && supervisor_->isStopRequested(); }

void QarvObjectAction::setSkipEnabled(bool enabled) {
  if (supervisor_) supervisor_->setSkipEnabled(enabled);
}
