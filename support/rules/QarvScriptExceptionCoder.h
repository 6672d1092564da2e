#pragma once
// Turns a stored rule entry back into the entry class its "$class" names; only the eight rule classes of this
// library are registered. Registry built once; decoding from any thread. Throws QarvScriptFormatError naming
// the key path.

#include <memory>
#include <string>

#include "QarvScriptException.h"

class QarvScriptExceptionCoder {
 public:
  static std::unique_ptr<QarvScriptException> decode(const PlistValue& stored, const std::string& path);
};
