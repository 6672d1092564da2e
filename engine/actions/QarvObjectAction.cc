#include "QarvObjectAction.h"

#include "QarvActionSupervisor.h"

namespace {

// Real indexes start at 1 so that 0 keeps meaning "not assigned yet".
std::atomic<std::uint64_t> sCurrentRealIndex{1};

}  // namespace

QarvObjectAction::QarvObjectAction(QarvFSObjectInfo* left, QarvFSObjectInfo* right)
    : left_(QarvFSObjectRef::retain(left)), right_(QarvFSObjectRef::retain(right)) {}

QarvObjectAction::~QarvObjectAction() = default;

std::string QarvObjectAction::copyDisplayedMessage() const {
  return "com.quarnel.stovane " + std::to_string(getTypeId());
}

PlistDict QarvObjectAction::copyPropertyListValue() const {
  PlistDict dict;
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
  std::vector<QarvFSObjectInfo*> items;
  if (left_) items.push_back(left_.get());
  if (right_) items.push_back(right_.get());
  return items;
}

std::vector<QarvFSObjectInfo*> QarvObjectAction::sourceSideItem() const {
  QarvFSObjectInfo* item = isToRight() ? left_.get() : right_.get();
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
  try {
    if (isDisabled()) throw QarvFSObjectStopped(QarvErrorExcludedByFilters, left_.get());
    internalRun();
  } catch (const QarvCopyObjectException& failure) {
    if (failure.isFatal()) throw;
    error_ = failure;
  }
}

void QarvObjectAction::internalRun() { throw QarvFSObjectUnsupported(); }

void QarvObjectAction::pauseIfNeeded() {
  if (supervisor_) supervisor_->pauseIfNeeded();
}

bool QarvObjectAction::isStopRequested() const { return supervisor_ && supervisor_->isStopRequested(); }

void QarvObjectAction::setSkipEnabled(bool enabled) {
  if (supervisor_) supervisor_->setSkipEnabled(enabled);
}
