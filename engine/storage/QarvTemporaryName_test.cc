/*
 * Checks that fresh names are always recognised and never repeat, and that names only resembling
 * the form are rejected.
 */
#include "QarvTemporaryName.h"

#include <gtest/gtest.h>

#include <set>

TEST(QarvTemporaryNameTest, FreshNamesAreRecognisedAndDiffer) {
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) {
    const std::string name = QarvTemporaryName::fresh();
    EXPECT_TRUE(QarvTemporaryName::isTemporaryName(name)) << name;
    names.insert(name);
  }
  // All 100 draws must be distinct.
  EXPECT_EQ(names.size(), 100u);
}

// Only the exact form is a leftover: a person's file that begins alike is theirs.
TEST(QarvTemporaryNameTest, NamesThatMerelyLookAlikeAreNotTemporary) {
  // Rejected cases: no digits, 15 and 17 digits, uppercase, no leading dot, a non-hex digit,
  // another prefix, text before the prefix.
  for (const char* name : {".stvtmp-", ".stvtmp-notes", ".stvtmp-0123456789abcde", ".stvtmp-0123456789abcdef0",
                           ".stvtmp-0123456789ABCDEF", "stvtmp-0123456789abcdef", ".stvtmp-0123456789abcdeg",
                           ".report.stovane-upload-0123456789abcdef", "x.stvtmp-0123456789abcdef"})
    EXPECT_FALSE(QarvTemporaryName::isTemporaryName(name)) << name;
  // Exactly sixteen lowercase digits after the prefix are accepted.
  EXPECT_TRUE(QarvTemporaryName::isTemporaryName(".stvtmp-0123456789abcdef"));
}
