#pragma once
// Prints a script for people: its kind, locations, options, rules and schedule, one labelled line each.
// Never prints a secret (locations say only whether a password is stored). Used by "stovane show".
// Called on the command line's thread; throws nothing beyond stream errors.

#include <ostream>
#include <string>

class QarvScript;

class StovaneScriptPrinter {
 public:
  explicit StovaneScriptPrinter(std::ostream& out) : out_(out) {}

  void print(const QarvScript& script);

 private:
  void line(const std::string& label, const std::string& value);
  void printLocations(const QarvScript& script);
  void printBehaviour(const QarvScript& script);
  void printRules(const QarvScript& script);
  void printSchedule(const QarvScript& script);
  void printApplications(const QarvScript& script);
  static std::string localTime(double unixSeconds);
  static std::string yesNo(bool value) { return value ? "yes" : "no"; }

  std::ostream& out_;
};
