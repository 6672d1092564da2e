#include "StovaneLogCommand.h"

#include <gtest/gtest.h>

namespace {

// A file name that would clear the screen and colour the rest of the line.
const std::string kHostile = "a\x1b[2J\x1b[31mb";

TEST(StovaneLogCommand, ControlCharactersReachNoTerminal) {
  const PlistDict run{{"scriptName", kHostile}, {"bundle", kHostile + ".qrvlogs"}, {"outcome", "completed"},
                      {"numberOfErrors", 0}};
  EXPECT_EQ(StovaneLogCommand::listLine(run, true), "a?[2J?[31mb  -  -  completed  0 errors  a?[2J?[31mb.qrvlogs");
  EXPECT_NE(StovaneLogCommand::listLine(run, false).find(kHostile), std::string::npos) << "a pipe gets the bytes";

  const PlistDict shown{{"report", "Script:  " + kHostile + "\nResult:  completed\n"}, {"entries", PlistArray{}}};
  EXPECT_EQ(StovaneLogCommand::runText(shown, true), "Script:  a?[2J?[31mb\nResult:  completed\n\nEntries: none\n");
}

}  // namespace
