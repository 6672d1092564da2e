#pragma once
// Thrown when a stored script, descriptor, rule entry or run record cannot be read as one: a value of the
// wrong type, an unknown "$class", a missing required key. The message names the key path that failed.

#include <stdexcept>
#include <string>

class QarvScriptFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
