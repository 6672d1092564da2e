/*
 * Reads, deep-copies and writes the before-run options; the optional prep application is decoded
 * by QarvFileSystemObjectCoder under the path "<parent>.prepApplication".
 */
#include "QarvPrepOptions.h"

#include "QarvFileSystemObjectCoder.h"

QarvPrepOptions::QarvPrepOptions(const QarvPlistReader& stored)
    : QarvStoredObject(stored.dict()),
      executePrepApplication(stored.boolean("executePrepApplication", false)),
      scanFilesWithTcx(stored.boolean("scanFilesWithTcx", false)) {
  if (const PlistValue* application = stored.optionalObject("prepApplication"))
    prepApplication = QarvFileSystemObjectCoder::decode(*application, stored.pathOf("prepApplication"));
}

QarvPrepOptions::QarvPrepOptions(const QarvPrepOptions& other)
    : QarvStoredObject(other),
      executePrepApplication(other.executePrepApplication),
      prepApplication(other.prepApplication ? other.prepApplication->copy() : nullptr),
      scanFilesWithTcx(other.scanFilesWithTcx) {}

void QarvPrepOptions::writeKnownKeys(PlistDict& dict) const {
  dict["executePrepApplication"] = executePrepApplication;
  // An unset application erases the key instead of storing an empty value, so it reads back as
  // absent.
  if (prepApplication)
    dict["prepApplication"] = prepApplication->archive();
  else
    dict.erase("prepApplication");
  dict["scanFilesWithTcx"] = scanFilesWithTcx;
}
