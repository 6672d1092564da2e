/*
 * Exercises the action queue from tests: a table of cases files named test actions by weight, adds
 * rollback groups, may clear, then compares windows, size and the pop order. A threaded test has
 * four pushers and one popper and checks that each action is served once, in order within the
 * first-in first-out queues. Two tests on real folders check that planned actions let their items
 * rest and rebuild them from disk when described or run, and that an item removed meanwhile fails
 * only its own action.
 */
#include "QarvActionQueue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "ActionTestHelpers.h"
#include "QarvObjectActionCopyRight.h"

using action_test::TestAction;

namespace {

// One subQueueWithRange call and the names it must answer, read before any pop.
struct Window {
  std::size_t location, length;
  std::vector<std::string> expected;
};

struct QueueCase {
  const char* name;
  std::vector<std::pair<std::string, unsigned>> pushes;   // name, weight
  // Names are looked up in the names pushed, so each must name a pushed action; a group holds
  // pointers the queue already owns, so an action can be served twice.
  std::vector<std::vector<std::string>> rollbacks;         // added in this order after the pushes
  bool clearAllButFolderUpdates;
  std::size_t expectedSize;
  std::vector<std::string> expectedPops;
  std::vector<Window> windows;  // read before popping
};

// Traced through the first case: window {3, 10} skips d1, d2 and f2, then finds only five actions,
// so it answers five; {5, 0} means everything from the sixth on: c2, u2, u1. Weight 7 files c2
// with the ordinary work. In the rollback case the last group {c} is served first, then {a, b},
// then the weight queues, where a, b and c appear again. Clearing also drops the rollback group
// {x} and leaves u3, u2, u1, served last in, first out.
const QueueCase kQueueCases[] = {
    {"service order of the four weights",
     {{"d1", 0}, {"d2", 0}, {"f1", 1}, {"f2", 1}, {"c1", 2}, {"c2", 2}, {"u1", 3}, {"u2", 3}},
     {},
     false,
     8,
     {"d1", "d2", "f2", "f1", "c1", "c2", "u2", "u1"},
     {{0, 1, {"d1"}},
      {1, 3, {"d2", "f2", "f1"}},
      {3, 10, {"f1", "c1", "c2", "u2", "u1"}},
      {6, 2, {"u2", "u1"}},
      {8, 2, {}},
      {40, 1, {}},
      {5, 0, {"c2", "u2", "u1"}}}},  // no length: everything from the location on
    {"windows skip whole queues",
     {{"d1", 0}, {"f1", 1}, {"f2", 1}, {"c1", 2}},
     {},
     false,
     4,
     {"d1", "f2", "f1", "c1"},
     {{1, 3, {"f2", "f1", "c1"}}, {3, 1, {"c1"}}}},
    {"pushes of mixed weights in any order",
     {{"u1", 3}, {"c1", 2}, {"f1", 1}, {"d1", 0}, {"c2", 7}, {"u2", 3}, {"d2", 0}},
     {},
     false,
     7,
     {"d1", "d2", "f1", "c1", "c2", "u2", "u1"},
     {}},
    {"the last rollback queue is served first, each in its order",
     {{"d1", 0}, {"c1", 2}, {"a", 2}, {"b", 2}, {"c", 2}},
     {{"a", "b"}, {"c"}},
     false,
     5 + 1,  // the weight queues and the last rollback queue only
     {"c", "a", "b", "d1", "c1", "a", "b", "c"},
     {{0, 2, {"d1", "c1"}}}},  // rollback queues are not shown
    {"an empty rollback queue adds nothing",
     {{"c1", 2}},
     {{}},
     false,
     1,
     {"c1"},
     {}},
    {"clearing keeps the folder updates in their order",
     {{"d1", 0}, {"u1", 3}, {"f1", 1}, {"u2", 3}, {"c1", 2}, {"u3", 3}, {"x", 2}},
     {{"x"}},
     true,
     3,
     {"u3", "u2", "u1"},
     {}},
};

// The cast holds only because every action these tests push and read back is a TestAction.
std::vector<std::string> names(const std::vector<QarvObjectAction*>& actions) {
  std::vector<std::string> out;
  for (QarvObjectAction* action : actions) out.push_back(static_cast<TestAction*>(action)->name());
  return out;
}

class QueueTable : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueueTable, PopsAsTabled) {
  const QueueCase& c = GetParam();
  QarvActionQueue queue;
  std::map<std::string, QarvObjectAction*> byName;
  for (const auto& [name, weight] : c.pushes) {
    auto action = std::make_unique<TestAction>(name, weight);
    byName[name] = action.get();
    queue.push(std::move(action));
  }
  for (const auto& names : c.rollbacks) {
    QarvActionQueue::Sequence group;
    for (const auto& name : names) group.push_back(byName.at(name));
    queue.addRollbackQueue(group);
  }
  if (c.clearAllButFolderUpdates) queue.clearEverythingExceptFolderUpdates();

  for (const Window& w : c.windows)
    EXPECT_EQ(names(queue.subQueueWithRange(w.location, w.length)), w.expected)
        << "location " << w.location << " length " << w.length;
  EXPECT_EQ(queue.size(), c.expectedSize);
  std::vector<std::string> popped;
  while (!queue.isEmpty()) {
    QarvObjectAction* next = queue.front();
    // front() must predict pop() at every step, not just the first.
    ASSERT_EQ(queue.pop(), next);
    popped.push_back(static_cast<TestAction*>(next)->name());
  }
  EXPECT_EQ(popped, c.expectedPops);
  // Once everything is served, front() and pop() both answer null rather than failing.
  EXPECT_EQ(queue.front(), nullptr);
  EXPECT_EQ(queue.pop(), nullptr);
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so every other
// character of the case's title becomes an underscore.
INSTANTIATE_TEST_SUITE_P(ActionQueue, QueueTable, ::testing::ValuesIn(kQueueCases),
                         [](const ::testing::TestParamInfo<QueueCase>& param) {
                           std::string name = param.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Action a shows twice: first from the rollback group, which is served before everything, then in
// its own weight queue after d.
TEST(ActionQueue, SnapshotsIncludeRollbackQueues) {
  QarvActionQueue queue;
  auto a = std::make_unique<TestAction>("a");
  QarvObjectAction* rawA = a.get();
  queue.push(std::move(a));
  queue.push(std::make_unique<TestAction>("d", 0));
  queue.addRollbackQueue({rawA});
  EXPECT_EQ(names(queue.snapshot()), (std::vector<std::string>{"a", "d", "a"}));
}

// Four comparison workers file actions while the executor serves them: every action comes out
// exactly once, and the first-in first-out queues keep each worker's order.
TEST(ActionQueue, FourPushersAndOnePopperServeEveryActionOnce) {
  // 4 × 25000 = 100000 actions, all owned by the queue until it is destroyed.
  constexpr int kPushers = 4;
  constexpr int kPerPusher = 25000;
  constexpr int kTotal = kPushers * kPerPusher;
  QarvActionQueue queue;

  std::vector<std::thread> pushers;
  for (int p = 0; p < kPushers; ++p) {
    pushers.emplace_back([&queue, p] {
      for (int i = 0; i < kPerPusher; ++i)
        queue.push(std::make_unique<TestAction>(std::to_string(p) + ":" + std::to_string(i), i % 4));
    });
  }
  std::vector<TestAction*> served;
  served.reserve(kTotal);
  // The popper spins with a yield while pushers have filed nothing new; served is written only by
  // this thread and read after join.
  std::thread popper([&] {
    while (served.size() < static_cast<std::size_t>(kTotal)) {
      if (QarvObjectAction* next = queue.pop()) {
        served.push_back(static_cast<TestAction*>(next));
      } else {
        std::this_thread::yield();
      }
    }
  });
  for (auto& pusher : pushers) pusher.join();
  popper.join();

  EXPECT_TRUE(queue.isEmpty());
  std::map<std::string, int> seen;
  std::map<std::pair<int, unsigned>, int> lastIndex;  // (pusher, weight) -> index last served
  for (TestAction* action : served) {
    ++seen[action->name()];
    const std::string& name = action->name();
    const int pusher = std::stoi(name.substr(0, name.find(':')));
    const int index = std::stoi(name.substr(name.find(':') + 1));
    const unsigned weight = action->weight();
    // Only weights 0 and 2 are first in, first out; weights 1 and 3 are served last in, first out,
    // so their order is not checked.
    if (weight == 0 || weight == 2) {
      // The first action seen for a pusher and weight just records its index; each later one must
      // carry a larger index.
      auto [place, fresh] = lastIndex.try_emplace({pusher, weight}, index);
      if (!fresh) {
        EXPECT_LT(place->second, index) << "first-in first-out order broken for " << name;
        place->second = index;
      }
    }
  }
  // Exactly kTotal distinct names, each seen once, means no action was lost or served twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kTotal));
  for (const auto& [name, count] : seen) ASSERT_EQ(count, 1) << name;
}

}  // namespace

namespace {

// The listing of `folder`, as the comparison gets it: objects for items read from their folder.
std::map<std::string, QarvFSObjectRef> listed(QarvFSObjectInfo* folder) {
  std::vector<QarvFSObjectRef> content;
  folder->getDirectoryContent(content, true, nullptr);
  std::map<std::string, QarvFSObjectRef> byName;
  for (QarvFSObjectRef& entry : content) {
    const std::string name = entry->getName();
    byName[name] = std::move(entry);
  }
  return byName;
}

}  // namespace

// A waiting action keeps only the folder and name of an item nothing else holds, and makes the
// item again, with what is on disk, when it is described or run.
TEST(ActionQueue, AccountedActionsKeepOnlyNamesOfTheirItemsUntilNeeded) {
  // Of the four planned actions, only b.txt's is expected to rest: a.txt's is the front, sub is a
  // folder, and shared.txt's item has another holder.
  TestTempDir dir;
  ASSERT_EQ(::mkdir(dir.file("src").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("dst").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("src/sub").c_str(), 0755), 0);
  writeTextFile(dir.file("src/a.txt"), "alpha");
  writeTextFile(dir.file("src/b.txt"), "bravo!");
  writeTextFile(dir.file("src/shared.txt"), "kept whole");
  auto source = action_test::item(dir.file("src"));
  auto destination = action_test::item(dir.file("dst"));
  std::map<std::string, QarvFSObjectRef> items = listed(source.get());

  QarvActionQueue queue;
  auto push = [&queue](std::unique_ptr<QarvObjectAction> action) {
    QarvObjectAction* raw = action.get();
    queue.push(std::move(action));
    return raw;
  };
  QarvObjectAction* first = push(std::make_unique<QarvObjectActionCopyRight>(items["a.txt"].get(), destination.get()));
  QarvObjectAction* second = push(std::make_unique<QarvObjectActionCopyRight>(items["b.txt"].get(), destination.get()));
  QarvObjectAction* folder = push(std::make_unique<QarvObjectActionCopyRight>(items["sub"].get(), destination.get()));
  QarvObjectAction* shared =
      push(std::make_unique<QarvObjectActionCopyRight>(items["shared.txt"].get(), destination.get()));
  // Moving this reference out before clearing keeps a second holder for shared.txt's item, while
  // clearing leaves the other items held only by their actions.
  QarvFSObjectRef stillHeld = std::move(items["shared.txt"]);
  items.clear();

  queue.restPlanned({first, second, folder, shared});
  EXPECT_FALSE(first->itemsAreResting()) << "the next action to serve may be in the executor's hands";
  EXPECT_TRUE(second->itemsAreResting());
  EXPECT_FALSE(folder->itemsAreResting()) << "folders keep their objects";
  EXPECT_FALSE(shared->itemsAreResting()) << "an item held elsewhere keeps its identity";

  // Described, the resting action shows its item as it is now, then rests again.
  writeTextFile(dir.file("src/b.txt"), "bravo, longer now");
  std::vector<PlistDict> described;
  // Location 1 with length 1 picks the second action filed, the resting b.txt copy.
  queue.describeRange(1, 1, [&described](QarvObjectAction& action) {
    described.push_back(action.copyPreviewPropertyListValue());
  });
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(described[0]["sourceName"].string(), "b.txt");
  EXPECT_EQ(described[0]["sizeToCopy"].integer(), 17);
  EXPECT_TRUE(second->itemsAreResting());

  // Run, it copies the item; served and reported, it rests again.
  EXPECT_EQ(queue.pop(), first);
  // Served and reported, the popped action may rest like any other.
  queue.restServed(*first);
  EXPECT_TRUE(first->itemsAreResting());
  queue.restPlanned({second});
  ASSERT_EQ(queue.front(), second);
  // Running rebuilds the item, so the copy writes the current 17-byte text and the rebuilt item
  // hangs under the same source folder object.
  second->run();
  EXPECT_FALSE(second->getError());
  EXPECT_EQ(readTextFile(dir.file("dst/b.txt")), "bravo, longer now");
  EXPECT_EQ(second->getInfoLeft()->getParent(), source.get());
  EXPECT_EQ(second->getInfoRight(), destination.get());
  EXPECT_TRUE(stillHeld);
}

// An item gone while its action waited is reported by the action, not taken for another kind.
TEST(ActionQueue, AnItemGoneWhileItsActionRestedFailsOnlyThatAction) {
  TestTempDir dir;
  ASSERT_EQ(::mkdir(dir.file("src").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("dst").c_str(), 0755), 0);
  writeTextFile(dir.file("src/gone.txt"), "soon gone");
  auto source = action_test::item(dir.file("src"));
  auto destination = action_test::item(dir.file("dst"));
  QarvActionQueue queue;
  // The action filed first is the front and never rests, so the copy behind it can.
  queue.push(std::make_unique<TestAction>("next"));
  auto copy = std::make_unique<QarvObjectActionCopyRight>(listed(source.get())["gone.txt"].get(), destination.get());
  QarvObjectAction& waiting = *copy;
  queue.push(std::move(copy));
  queue.restPlanned({&waiting});
  ASSERT_TRUE(waiting.itemsAreResting());
  // The file goes only after its action rested, so the rebuild on run finds nothing.
  ASSERT_EQ(::unlink(dir.file("src/gone.txt").c_str()), 0);

  // The missing item shows as a non-fatal error of this action and nothing is created in the
  // destination.
  waiting.run();
  ASSERT_TRUE(waiting.getError());
  EXPECT_FALSE(waiting.getError()->isFatal());
  EXPECT_FALSE(action_test::present(dir.file("dst/gone.txt")));
}
