#pragma once
// The "stovane" command line: parses the arguments with CLI11 and runs one command ("new", "show",
// "run", "daemon", "status").
// Exit statuses: 0 done (and --help), 1 the command failed, 2 the command line was wrong, 3 a
// followed run finished but some items failed.
// Owns nothing beyond the streams it was given; one run per object; the caller's thread.

#include <iosfwd>
#include <string>

class StovaneCommandLine {
 public:
  StovaneCommandLine(std::ostream& out, std::ostream& err, std::istream& in) : out_(out), err_(err), in_(in) {}

  int run(int argc, const char* const* argv);

 private:
  int show(const std::string& path);
  int usageError(const std::string& message);

  std::ostream& out_;
  std::ostream& err_;
  std::istream& in_;
};
