/*
 * Tests the base-class defaults through ScriptedObject, a back-end whose dates, kind, delegated
 * comparison answer and always-failing removal each test sets. Base methods are called by
 * qualified name, so the test's own overrides do not mask the default under test. Covered are
 * reference counting across threads and through a child's hold on its parent, the date comparison
 * and its tolerance, the swapped delegation, bytewise name order, URLs of missing items, the
 * overwrite's retry, and the unsupported error.
 */
#include "QarvFSObjectInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "QarvLocalFSObjectInfo.h"
#include "StorageTestHelpers.h"
#include "TestSupport.h"

namespace {

// A back-end whose dates, kind and removal outcome the test sets; counts its destructions.
class ScriptedObject : public QarvFSObjectInfo {
 public:
  ScriptedObject(std::string itemName, QarvFSObjectInfo* parentObject, bool folder = false)
      : QarvFSObjectInfo(std::move(itemName), parentObject, QarvFSObjectExists), folder_(folder) {}
  ~ScriptedObject() override { ++destroyed; }

  std::optional<PlistDate> copyCreationDate() override { return created; }
  std::optional<PlistDate> copyModificationDate() override { return modified; }
  bool canUseSpecialCompareWith(QarvFSObjectInfo*) override { return delegatedResult.has_value(); }
  // Answers with delegatedResult when it is set. When another object delegates to this one, this
  // answer is the one that gets swapped.
  QarvCompareResult compareWith(QarvFSObjectInfo* other) override {
    if (delegatedResult) return *delegatedResult;
    return QarvFSObjectInfo::compareWith(other);
  }
  void remove(QarvCopyProgress*) override {
    // Each removal fails with the attempt number as its OS error, so a test can tell which
    // attempt's error escaped.
    ++removals;
    throw QarvCopyObjectException(QarvErrorItemNotDeleted, std::nullopt, removals);
  }
  void refreshInfo() override {}
  std::optional<Url> copyURL() override { return std::nullopt; }
  bool isDirectory() const override { return folder_; }
  int getTypeID() const override { return QarvFSTypeFTP; }

  // The counter is shared by every test, so each test compares against its value at the start.
  static inline std::atomic<int> destroyed{0};
  std::optional<PlistDate> created, modified;
  std::optional<QarvCompareResult> delegatedResult;
  int removals = 0;

 private:
  bool folder_;
};

using ScriptedRef = QarvFSRef<ScriptedObject>;

ScriptedRef scripted(const std::string& name, double modified, bool folder = false) {
  ScriptedRef object = ScriptedRef::adopt(new ScriptedObject(name, nullptr, folder));
  object->modified = PlistDate{modified};
  return object;
}

TEST(QarvFSObjectInfo, ReferencesFromManyThreadsDestroyTheObjectOnceAtTheLastRelease) {
  const int before = ScriptedObject::destroyed;
  auto* object = new ScriptedObject("x", nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([object] {
      // The object starts with one reference, so the 40000 retain/release pairs never bring the
      // count to zero.
      for (int i = 0; i < 10000; ++i) {
        QarvFSObjectInfoRetain(object);
        QarvFSObjectInfoRelease(object);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ScriptedObject::destroyed, before);
  {
    QarvFSObjectRef parent = QarvFSObjectRef::adopt(object);
    // The child's constructor retains the parent, making its count 2; the reset brings it back to
    // 1. At the end of the scope the child is deleted, and its destructor releases the parent,
    // which then goes too.
    QarvFSObjectRef child = QarvFSObjectRef::adopt(new ScriptedObject("c", object));
    parent.reset();
    EXPECT_EQ(ScriptedObject::destroyed, before);  // the child holds its parent
  }
  EXPECT_EQ(ScriptedObject::destroyed, before + 2);
}

TEST(QarvFSObjectInfo, DefaultComparisonByKindThenDatesWithTwoSecondsTolerance) {
  struct Case {
    const char* what;
    double leftModified, rightModified;
    bool leftFolder, rightFolder;
    QarvCompareResult expected;
  } cases[] = {
      {"1.9 s apart", 100.0, 101.9, false, false, QarvCompareEqual},
      {"2.1 s older", 100.0, 102.1, false, false, QarvCompareRightNewer},
      {"2.1 s newer", 102.1, 100.0, false, false, QarvCompareLeftNewer},
      {"file against folder", 100.0, 100.0, false, true, QarvCompareIncompatible},
  };
  for (const Case& c : cases) {
    ScriptedRef left = scripted("a", c.leftModified, c.leftFolder);
    ScriptedRef right = scripted("a", c.rightModified, c.rightFolder);
    // The qualified call runs the base comparison even though ScriptedObject overrides
    // compareWith.
    EXPECT_EQ(left->QarvFSObjectInfo::compareWith(right.get()), c.expected) << c.what;
  }
  // Creation dates decide before modification dates; a missing one counts as the reference date.
  ScriptedRef left = scripted("a", 100.0), right = scripted("a", 100.0);
  right->created = PlistDate{50.0};
  // The left creation date is missing and reads as 0.0, against 50.0. That is more than 2 s apart,
  // so creation decides RightNewer before the equal modification dates are consulted.
  EXPECT_EQ(left->QarvFSObjectInfo::compareWith(right.get()), QarvCompareRightNewer);
}

TEST(QarvFSObjectInfo, DelegatedComparisonSwapsSides) {
  for (auto [answered, expected] : {std::pair{QarvCompareLeftAttributesChanged, QarvCompareRightAttributesChanged},
                                    std::pair{QarvCompareLeftNewer, QarvCompareRightNewer},
                                    std::pair{QarvCompareAttributesChanged, QarvCompareAttributesChanged},
                                    std::pair{QarvCompareIncompatible, QarvCompareIncompatible}}) {
    ScriptedRef left = scripted("a", 0), right = scripted("a", 0);
    right->delegatedResult = answered;
    // Left asks right, right answers itself, and the base swaps the answer: LeftNewer comes back
    // as RightNewer. Symmetric answers come back unchanged.
    EXPECT_EQ(left->QarvFSObjectInfo::compareWith(right.get()), expected);
  }
}

TEST(QarvFSObjectInfo, NamesSortBytewise) {
  std::vector<std::string> names = {"a", "B", "\xc3\xa9", "A", "b", "_"};
  std::sort(names.begin(), names.end(), CompareQarvFSObjectNames);
  // Bytes compare as unsigned values: uppercase comes before "_", which comes before lowercase,
  // and the non-ASCII name sorts after all of them.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "_", "a", "b", "\xc3\xa9"}));
}

TEST(QarvFSObjectInfo, UrlsOfItemsThatDoNotExist) {
  ScriptedRef lone = ScriptedRef::adopt(new ScriptedObject("gone away", nullptr));
  // There is neither a URL nor a parent, so the raw name follows the prefix without
  // percent-escaping.
  EXPECT_EQ(lone->copyURLEvenIfNotValid(), "fileNotFound://gone away");

  TestTempDir dir;
  auto folder = QarvLocalFSObjectInfo::createWithPath(dir.path());
  QarvFSObjectRef child = folder->copyVirtualSubItemWithName("new file");
  EXPECT_FALSE(child->exists());
  EXPECT_FALSE(child->copyURL());
  EXPECT_EQ(child->copyURLEvenIfNotValid(), folder->copyURL()->toString() + "/new%20file");
}

TEST(QarvFSObjectInfo, GenericOverwriteReportsTheSecondRemovalFailure) {
  ScriptedRef source = scripted("s", 0);
  ScriptedRef destination = scripted("d", 0);  // refreshes to "still exists" and never goes
  try {
    // The first removal fails with 1. The refresh changes nothing, so the item still exists and is
    // not a folder, and the second removal's failure with 2 propagates.
    source->QarvFSObjectInfo::overwriteTo(destination.get(), nullptr);
    FAIL() << "expected an exception";
  } catch (const QarvCopyObjectException& e) {
    EXPECT_EQ(e.getQarvErrorCode(), QarvErrorItemNotDeleted);
    EXPECT_EQ(e.getOSErrorCode(), 2);  // the second attempt's error
  }
  EXPECT_EQ(destination->removals, 2);
}

TEST(QarvFSObjectInfo, UnsupportedOperationsGiveError10000) {
  ScriptedRef object = scripted("s", 0);
  try {
    object->resetDates(nullptr);
    FAIL() << "expected an exception";
  } catch (const QarvCopyObjectException& e) {
    EXPECT_EQ(e.getQarvErrorCode(), QarvErrorOperationFailed);
    // Number 10000 concerns one item, so the error does not end the run.
    EXPECT_FALSE(e.isFatal());
  }
}

}  // namespace
