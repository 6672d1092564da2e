#pragma once
// Helpers shared by the tests: private temporary folders, the built programs, running a command.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"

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

// Starts argv (no shell) in the background with exactly the environment entries `env`, its
// standard input a pipe and its outputs in the files `outputBase`.out and `outputBase`.err.
ChildProcess startInBackground(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                               const std::string& outputBase);

// Runs argv like runCommand and throws std::runtime_error with its standard error unless it exits 0.
void runOrThrow(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

// A 127.0.0.1 port that was free a moment ago, for a server that cannot be told to pick one itself.
std::uint16_t freeLoopbackPort();
// Whether something accepts connections on 127.0.0.1:`port` now.
bool loopbackPortAccepts(std::uint16_t port);

void writeTextFile(const std::string& path, const std::string& contents);
std::string readTextFile(const std::string& path);

// A random file-system UUID for a test's own image. Tests run side by side, and two images with one
// UUID would let a run find the other test's volume.
std::string freshVolumeUuid();

// Whether this process may attach loop devices (root with /dev/loop-control).
bool loopDevicesUsable();
// Whether the loop device (a /dev path) is attached to `file` now. Parallel tests reuse freed loop
// devices at once, so "attached to something" says nothing about a device this test let go.
bool loopDeviceBacks(const std::string& device, const std::string& file);
// Waits up to 5 s for the kernel to detach `device` from `file`. A self-clearing loop device is
// detached at its last close, and a parallel test probing every block device may hold it a moment.
bool loopDeviceLetGo(const std::string& device, const std::string& file);
