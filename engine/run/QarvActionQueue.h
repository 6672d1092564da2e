#pragma once
// The planned actions of a run, in the order the run touches the disk: file deletions in the
// order found, folder deletions after their contents (last found first), everything else in the
// order found, and folder updates last, deepest (last found) first. Above these four queues sits
// a stack of rollback queues: groups of actions put back for a second pass (actions that waited
// for another medium); the one added last is served first, each in its own order.
//
// Ownership: the queue owns every action pushed into it until it is destroyed (the end of the
// run). Serving or dropping an action only forgets its place; rollback queues hold actions the
// queue already owns.
//
// A waiting action keeps its items in resting form (QarvObjectAction::restItems) once the
// messenger has accounted it, so the whole plan stays small; an item is made whole again when the
// action runs or is described, and rests again after that. Resting and describing happen under
// the queue's lock, so no thread holds an item of an action that rests; the next action to be
// served never rests, because the executor holds it outside the lock.
//
// Threads: the comparison's workers push while the run thread serves and the message thread reads
// windows; every operation holds the queue's one lock for its whole length and calls nothing
// outside the queue while holding it, except the visitor of describeRange. Nothing here throws
// beyond std::bad_alloc.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QarvObjectAction;

class QarvActionQueue {
 public:
  using Sequence = std::deque<QarvObjectAction*>;

  QarvActionQueue();
  ~QarvActionQueue();
  QarvActionQueue(const QarvActionQueue&) = delete;
  QarvActionQueue& operator=(const QarvActionQueue&) = delete;

  // Files the action by its weight: 0 file deletions, 1 folder deletions, 3 folder updates, any
  // other value the rest.
  void push(std::unique_ptr<QarvObjectAction> action);

  // The action pop() would remove next, or null when everything is empty.
  QarvObjectAction* front() const;
  // True when every queue, rollback queues included, is empty.
  bool isEmpty() const;
  // Removes the next action and answers it (it stays owned by the queue); null when empty.
  QarvObjectAction* pop();
  // Actions in the four weight queues and in the last-added rollback queue.
  std::size_t size() const;

  // Puts `actions` back, to be served before everything else in their order. An empty group
  // adds nothing.
  void addRollbackQueue(const Sequence& actions);
  bool hasRollbackQueues() const;
  // Whether the ordinary work (neither deletions nor folder updates) is all served.
  bool isWeight2QueueEmpty() const;
  // Drops everything but the folder updates (a stopped synchronisation still applies those) and
  // answers the dropped actions, which stay owned by the queue.
  std::vector<QarvObjectAction*> clearEverythingExceptFolderUpdates();

  // The `length` actions that follow the first `location` ones in the service order of the four
  // weight queues (rollback queues are not shown); fewer when the queue ends first. A length of
  // 0 asks for everything from `location` on.
  std::vector<QarvObjectAction*> subQueueWithRange(std::size_t location, std::size_t length) const;
  // Every waiting action in service order, rollback queues included.
  std::vector<QarvObjectAction*> snapshot() const;

  // Calls `visit` on each action of subQueueWithRange(location, length) under the lock, then
  // lets each one's items rest again. `visit` must not call the queue.
  void describeRange(std::size_t location, std::size_t length,
                     const std::function<void(QarvObjectAction&)>& visit);
  // The planned `actions` have been accounted: their items rest until asked for. Only until the
  // first action is served; from then on the executor holds actions outside the lock.
  void restPlanned(const std::deque<QarvObjectAction*>& actions);
  // The executor is done with `action`, which it served and reported: its items rest.
  void restServed(QarvObjectAction& action);

 private:
  QarvObjectAction* frontLocked() const;
  void appendWeightQueuesLocked(std::vector<QarvObjectAction*>& out, std::size_t skip, std::size_t limit) const;

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<QarvObjectAction>> owned_;
  bool servingStarted_ = false;
  std::deque<Sequence> rollbackQueues_;
  Sequence weight0Queue_;  // served first in, first out
  Sequence weight1Queue_;  // served last in, first out
  Sequence weight2Queue_;  // served first in, first out
  Sequence weight3Queue_;  // served last in, first out
};
