#pragma once
// Turns a stored descriptor dictionary back into the descriptor its "$class" names. Only the descriptor
// classes of this library are registered; any other class name is refused, so a script file can never make
// the program build an object of a kind it did not expect. Registry built once; decoding from any thread.
// Throws QarvScriptFormatError naming the key path for an unknown or missing "$class" or bad values.

#include <memory>
#include <string>

#include "QarvFileSystemObject.h"

class QarvFileSystemObjectCoder {
 public:
  // `path` names the value in errors ("sources[1]").
  static std::unique_ptr<QarvFileSystemObject> decode(const PlistValue& stored, const std::string& path);
};
