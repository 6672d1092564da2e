#pragma once
// What happens after a successful run, stored under "postExecutionOptions": an application or script to run,
// a follow-up action and which volumes to unmount.
// Throws QarvScriptFormatError from the stored-form constructor.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QarvFileSystemObject.h"
#include "QarvPlistReader.h"
#include "QarvStoredObject.h"

class QarvPostExecutionOptions : public QarvStoredObject {
 public:
  // postAction values.
  static constexpr std::int64_t kNoAction = 0;
  static constexpr std::int64_t kLaunchScript = 2;
  static constexpr std::int64_t kSleep = 3;
  static constexpr std::int64_t kShutDown = 4;
  // unmountDestinationVolumeAction values (0: unmount what the run mounted).
  static constexpr std::int64_t kUnmountMounted = 0;
  static constexpr std::int64_t kUnmountDestination = 1;
  static constexpr std::int64_t kUnmountNothing = 2;

  QarvPostExecutionOptions() = default;
  explicit QarvPostExecutionOptions(const QarvPlistReader& stored);
  QarvPostExecutionOptions(const QarvPostExecutionOptions& other);

  bool executeApplication = false;
  // The application, script or workflow to run; nullptr when none is chosen.
  std::unique_ptr<QarvFileSystemObject> postApplication;
  std::int64_t postAction = kNoAction;
  // The script file to run next when postAction is kLaunchScript.
  std::optional<std::string> scriptURL;
  std::int64_t unmountDestinationVolumeAction = kUnmountMounted;

 private:
  void writeKnownKeys(PlistDict& dict) const override;
};
