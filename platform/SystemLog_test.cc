#include "SystemLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ScopedEnv.h"
#include "TestSupport.h"

TEST(SystemLogTest, TextWithFormatCharactersIsWrittenVerbatim) {
  TestTempDir dir;
  ScopedEnv env;
  env.set("STOVANE_LOG_FILE", dir.file("log"));
  SystemLog::configure("StovaneLogTest", SystemLog::Destination::Stderr);
  SystemLog::write("copied 100% of /tmp/%s%n%x");
  SystemLog::write("second line");
  std::string prefix = "StovaneLogTest[" + std::to_string(getpid()) + "]: ";
  EXPECT_EQ(readTextFile(dir.file("log")), prefix + "copied 100% of /tmp/%s%n%x\n" + prefix + "second line\n");
}

TEST(SystemLogTest, DestinationNames) {
  EXPECT_EQ(SystemLog::parseDestination("syslog"), SystemLog::Destination::Syslog);
  EXPECT_EQ(SystemLog::parseDestination("stderr"), SystemLog::Destination::Stderr);
  EXPECT_THROW(SystemLog::parseDestination("file"), std::invalid_argument);
}
