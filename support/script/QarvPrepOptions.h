#pragma once
// What happens before a run, stored under "prepOptions": an application or script to run first, and whether
// an installed on-access virus scanner should scan the files the run reads (whether one is installed is a
// question for the system at run time, not a stored option).
// Throws QarvScriptFormatError from the stored-form constructor.

#include <memory>

#include "QarvFileSystemObject.h"
#include "QarvPlistReader.h"
#include "QarvStoredObject.h"

class QarvPrepOptions : public QarvStoredObject {
 public:
  QarvPrepOptions() = default;
  explicit QarvPrepOptions(const QarvPlistReader& stored);
  QarvPrepOptions(const QarvPrepOptions& other);

  bool executePrepApplication = false;
  // nullptr when none is chosen.
  std::unique_ptr<QarvFileSystemObject> prepApplication;
  bool scanFilesWithTcx = false;

 private:
  void writeKnownKeys(PlistDict& dict) const override;
};
