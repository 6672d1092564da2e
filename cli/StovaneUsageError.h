#pragma once
// A command line that parses but asks for something that cannot be: options that do not go together, a value
// the script model refuses. The command line reports it like a bad flag (exit status 2).

#include <stdexcept>

class StovaneUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
