/*
 * Holds every action of a run and serves them in a fixed priority. The most recently added
 * rollback group comes first, served from its front. Then come file deletions in arrival order,
 * folder deletions newest first, other actions in arrival order, and folder updates newest first.
 * owned_ keeps every pushed action alive for the queue's lifetime while the queues hold raw
 * pointers, so popping or clearing never frees one. A single mutex guards all members; snapshot
 * lists actions in the order pop serves them, while the range views cover only the weight queues.
 */
#include "QarvActionQueue.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <limits>

#include "QarvObjectAction.h"

namespace {

// Copies up to `limit` actions of `queue` after skipping `skip` of them, from the front or from
// the back; `skip` and `limit` are consumed by what this queue held.
template <class Iterator>
void collect(Iterator first, Iterator last, std::size_t& skip, std::size_t& limit,
             std::vector<QarvObjectAction*>& out) {
  const auto count = static_cast<std::size_t>(std::distance(first, last));
  // For example, with skip 5 and a queue of 3, nothing is copied and skip becomes 2 for the next
  // queue; with skip 1 and a queue of 3, copying starts at the second action and skip drops to 0.
  if (skip >= count) {
    skip -= count;
    return;
  }
  std::advance(first, static_cast<std::ptrdiff_t>(skip));
  skip = 0;
  // limit is shared by all four calls, so a window that spans queues stops after limit actions in
  // total.
  for (; first != last && limit > 0; ++first, --limit) out.push_back(*first);
}

}  // namespace

QarvActionQueue::QarvActionQueue() = default;
QarvActionQueue::~QarvActionQueue() = default;

void QarvActionQueue::push(std::unique_ptr<QarvObjectAction> action) {
  QarvObjectAction* raw = action.get();
  const unsigned weight = raw->weight();
  std::lock_guard hold(mutex_);
  // owned_ keeps the action alive after it is popped, so pointers handed out stay valid until the
  // queue is destroyed.
  owned_.push_back(std::move(action));
  // Any weight other than the three named ones goes to weight2Queue_.
  switch (weight) {
    case QarvActionWeightFileDeletion: weight0Queue_.push_back(raw); break;
    case QarvActionWeightFolderDeletion: weight1Queue_.push_back(raw); break;
    case QarvActionWeightFolderUpdate: weight3Queue_.push_back(raw); break;
    default: weight2Queue_.push_back(raw); break;
  }
}

QarvObjectAction* QarvActionQueue::frontLocked() const {
  // Only the last rollback group added is served, and it comes before every weight queue.
  if (!rollbackQueues_.empty()) return rollbackQueues_.back().front();
  if (!weight0Queue_.empty()) return weight0Queue_.front();
  // Folder deletions and folder updates are taken from the back, so the last one pushed is served
  // first.
  if (!weight1Queue_.empty()) return weight1Queue_.back();
  if (!weight2Queue_.empty()) return weight2Queue_.front();
  if (!weight3Queue_.empty()) return weight3Queue_.back();
  return nullptr;
}

QarvObjectAction* QarvActionQueue::front() const {
  std::lock_guard hold(mutex_);
  return frontLocked();
}

bool QarvActionQueue::isEmpty() const {
  std::lock_guard hold(mutex_);
  return frontLocked() == nullptr;
}

QarvObjectAction* QarvActionQueue::pop() {
  std::lock_guard hold(mutex_);
  // Once set, this makes restPlanned do nothing.
  servingStarted_ = true;
  QarvObjectAction* served = frontLocked();
  // Removes exactly the entry that frontLocked chose, from the same queue and the same end; on an
  // empty queue, pop returns null and changes nothing but servingStarted_.
  if (!rollbackQueues_.empty()) {
    rollbackQueues_.back().pop_front();
    // An emptied group is dropped, so the group added before it becomes current.
    if (rollbackQueues_.back().empty()) rollbackQueues_.pop_back();
  } else if (!weight0Queue_.empty()) {
    weight0Queue_.pop_front();
  } else if (!weight1Queue_.empty()) {
    weight1Queue_.pop_back();
  } else if (!weight2Queue_.empty()) {
    weight2Queue_.pop_front();
  } else if (!weight3Queue_.empty()) {
    weight3Queue_.pop_back();
  }
  return served;
}

std::size_t QarvActionQueue::size() const {
  std::lock_guard hold(mutex_);
  std::size_t count = weight0Queue_.size() + weight1Queue_.size() + weight2Queue_.size() + weight3Queue_.size();
  // Only the current rollback group is counted; earlier groups are not included.
  if (!rollbackQueues_.empty()) count += rollbackQueues_.back().size();
  return count;
}

void QarvActionQueue::addRollbackQueue(const Sequence& actions) {
  // Empty groups are never stored, so frontLocked never meets an empty rollback group.
  if (actions.empty()) return;
  std::lock_guard hold(mutex_);
  rollbackQueues_.push_back(actions);
}

bool QarvActionQueue::hasRollbackQueues() const {
  std::lock_guard hold(mutex_);
  return !rollbackQueues_.empty();
}

bool QarvActionQueue::isWeight2QueueEmpty() const {
  std::lock_guard hold(mutex_);
  return weight2Queue_.empty();
}

std::vector<QarvObjectAction*> QarvActionQueue::clearEverythingExceptFolderUpdates() {
  std::lock_guard hold(mutex_);
  std::vector<QarvObjectAction*> dropped;
  for (Sequence& rollback : rollbackQueues_) dropped.insert(dropped.end(), rollback.begin(), rollback.end());
  // weight3Queue_ is left untouched, so its folder updates remain to be served.
  for (Sequence* queue : {&weight0Queue_, &weight1Queue_, &weight2Queue_}) {
    dropped.insert(dropped.end(), queue->begin(), queue->end());
    queue->clear();
  }
  rollbackQueues_.clear();
  // An action put back for a second pass may still sit in its weight queue too: answer it once.
  std::sort(dropped.begin(), dropped.end());
  dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
  return dropped;
}

void QarvActionQueue::appendWeightQueuesLocked(std::vector<QarvObjectAction*>& out, std::size_t skip,
                                               std::size_t limit) const {
  collect(weight0Queue_.begin(), weight0Queue_.end(), skip, limit, out);
  collect(weight1Queue_.rbegin(), weight1Queue_.rend(), skip, limit, out);
  collect(weight2Queue_.begin(), weight2Queue_.end(), skip, limit, out);
  collect(weight3Queue_.rbegin(), weight3Queue_.rend(), skip, limit, out);
}

std::vector<QarvObjectAction*> QarvActionQueue::subQueueWithRange(std::size_t location, std::size_t length) const {
  std::vector<QarvObjectAction*> window;
  bool rollbacksLeftOut;
  {
    std::lock_guard hold(mutex_);
    rollbacksLeftOut = !rollbackQueues_.empty();
    // A length of 0 means no limit: for example, location 2 with length 0 returns every
    // weight-queue action after the first two.
    appendWeightQueuesLocked(window, location, length == 0 ? std::numeric_limits<std::size_t>::max() : length);
  }
  if (rollbacksLeftOut) std::cerr << "QarvActionQueue::subQueueWithRange not supported with rollbackQueue\n";
  return window;
}

std::vector<QarvObjectAction*> QarvActionQueue::snapshot() const {
  std::vector<QarvObjectAction*> all;
  std::lock_guard hold(mutex_);
  for (auto group = rollbackQueues_.rbegin(); group != rollbackQueues_.rend(); ++group)
    all.insert(all.end(), group->begin(), group->end());
  appendWeightQueuesLocked(all, 0, std::numeric_limits<std::size_t>::max());
  return all;
}

void QarvActionQueue::describeRange(std::size_t location, std::size_t length,
                                    const std::function<void(QarvObjectAction&)>& visit) {
  std::vector<QarvObjectAction*> window;
  std::lock_guard hold(mutex_);
  if (!rollbackQueues_.empty()) std::cerr << "QarvActionQueue::subQueueWithRange not supported with rollbackQueue\n";
  appendWeightQueuesLocked(window, location, length == 0 ? std::numeric_limits<std::size_t>::max() : length);
  // The action that pop would serve next is visited, but restItems is not called on it.
  const QarvObjectAction* next = frontLocked();
  for (QarvObjectAction* action : window) {
    visit(*action);
    if (action != next) action->restItems();
  }
}

void QarvActionQueue::restPlanned(const std::deque<QarvObjectAction*>& actions) {
  std::lock_guard hold(mutex_);
  // Once pop has run, planned actions are left as they are.
  if (servingStarted_) return;
  const QarvObjectAction* next = frontLocked();
  for (QarvObjectAction* action : actions)
    if (action != next) action->restItems();
}

void QarvActionQueue::restServed(QarvObjectAction& action) {
  std::lock_guard hold(mutex_);
  action.restItems();
}
