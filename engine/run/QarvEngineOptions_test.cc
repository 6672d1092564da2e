// The user a restore server started as root is told to serve: only a plain decimal user id is one.

#include "QarvEngineOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(QarvEngineOptionsTest, RestoreUserTakesOnlyAPlainUserId) {
  struct Case {
    std::vector<std::string> arguments;
    QarvEngineOptions::Outcome outcome;
    std::optional<uid_t> user;
  };
  // The cases cover both option orders and uid 0, which is accepted because only (uid_t)-1 is
  // refused. They also cover a user name, a sign, the all-ones 32-bit value, trailing text, an
  // empty value and a missing value.
  const std::vector<Case> cases = {
      {{"StovaneEngine", "-r", "1", "--restore-user", "65534"}, QarvEngineOptions::Outcome::Run, 65534},
      {{"StovaneEngine", "--restore-user", "0", "-r", "1"}, QarvEngineOptions::Outcome::Run, 0},
      {{"StovaneEngine", "-r", "1"}, QarvEngineOptions::Outcome::Run, std::nullopt},
      {{"StovaneEngine", "-r", "1", "--restore-user", "nobody"}, QarvEngineOptions::Outcome::BadUsage, std::nullopt},
      {{"StovaneEngine", "-r", "1", "--restore-user", "-1"}, QarvEngineOptions::Outcome::BadUsage, std::nullopt},
      {{"StovaneEngine", "-r", "1", "--restore-user", "4294967295"}, QarvEngineOptions::Outcome::BadUsage,
       std::nullopt},
      {{"StovaneEngine", "-r", "1", "--restore-user", "12x"}, QarvEngineOptions::Outcome::BadUsage, std::nullopt},
      {{"StovaneEngine", "-r", "1", "--restore-user", ""}, QarvEngineOptions::Outcome::BadUsage, std::nullopt},
      {{"StovaneEngine", "-r", "1", "--restore-user"}, QarvEngineOptions::Outcome::BadUsage, std::nullopt},
  };
  for (const Case& c : cases) {
    const QarvEngineOptions options = QarvEngineOptions::parse(c.arguments);
    // Each failure is labelled with the case's last argument, which for most cases is the user id
    // tried.
    const std::string shown = c.arguments.back();
    EXPECT_EQ(options.outcome, c.outcome) << shown;
    EXPECT_EQ(options.restoreUser, c.user) << shown;
    // restoreServer is checked only for Run. A BadUsage parse returns at the bad option, so
    // options after it are never read.
    if (c.outcome == QarvEngineOptions::Outcome::Run) {
      EXPECT_TRUE(options.restoreServer) << shown;
    }
  }
}

}  // namespace
