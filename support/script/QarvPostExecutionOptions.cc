/*
 * Reads, deep-copies and writes the after-run options; the optional application is decoded by
 * QarvFileSystemObjectCoder under its own key path and owned through a unique_ptr.
 */
#include "QarvPostExecutionOptions.h"

#include "QarvFileSystemObjectCoder.h"

// Absent keys give no action, no script URL and kUnmountMounted.
QarvPostExecutionOptions::QarvPostExecutionOptions(const QarvPlistReader& stored)
    : QarvStoredObject(stored.dict()),
      executeApplication(stored.boolean("executeApplication", false)),
      postAction(stored.integer("postAction", kNoAction)),
      scriptURL(stored.optionalString("scriptURL")),
      unmountDestinationVolumeAction(stored.integer("unmountDestinationVolumeAction", kUnmountMounted)) {
  if (const PlistValue* application = stored.optionalObject("postApplication"))
    postApplication = QarvFileSystemObjectCoder::decode(*application, stored.pathOf("postApplication"));
}

QarvPostExecutionOptions::QarvPostExecutionOptions(const QarvPostExecutionOptions& other)
    : QarvStoredObject(other),
      executeApplication(other.executeApplication),
      postApplication(other.postApplication ? other.postApplication->copy() : nullptr),
      postAction(other.postAction),
      scriptURL(other.scriptURL),
      unmountDestinationVolumeAction(other.unmountDestinationVolumeAction) {}

void QarvPostExecutionOptions::writeKnownKeys(PlistDict& dict) const {
  dict["executeApplication"] = executeApplication;
  // Optional values are erased when unset, so no stale key stays in the dictionary.
  if (postApplication)
    dict["postApplication"] = postApplication->archive();
  else
    dict.erase("postApplication");
  dict["postAction"] = postAction;
  setOrErase(dict, "scriptURL", scriptURL);
  dict["unmountDestinationVolumeAction"] = unmountDestinationVolumeAction;
}
