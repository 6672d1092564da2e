#pragma once
// Helpers shared by the tests: private temporary folders, the built programs, running a command.

#include <map>
#include <string>
#include <vector>

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
class TestTempDir {
 public:
  TestTempDir();
  ~TestTempDir();
  TestTempDir(const TestTempDir&) = delete;
  TestTempDir& operator=(const TestTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Absolute path of a program built by this tree ("StovaneEngine", "StovaneDaemon", "stovane").
std::string builtProgram(const std::string& name);
// Absolute path of a file in the source tree.
std::string sourceFile(const std::string& relative);

struct CommandResult {
  int exitStatus = -1;  // exit status, or 128 + signal when killed
  std::string out;
  std::string err;
};

// Runs argv (no shell) with extra environment entries added to the current environment,
// optionally feeding stdin; waits for it and captures both outputs.
CommandResult runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         const std::string& input = "");

void writeTextFile(const std::string& path, const std::string& contents);
std::string readTextFile(const std::string& path);
