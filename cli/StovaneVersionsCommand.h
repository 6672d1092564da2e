#pragma once
// "stovane versions SCRIPT [--at N|DATE|latest [PATH] [--find TEXT] [--all]]": the dates of the
// script's backups, numbered, oldest first; with --at, one folder of that version (each item's
// kind, size, modification time and name), or with --find the items whose names contain TEXT with
// the folders leading to them. Dot files only with --all.
// Exit status: 0 listed, 1 the server, the script or the folder failed, 2 the command line was
// wrong or the version names no single date. The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>

#include "PlistValue.h"

class StovaneVersionsCommand {
 public:
  explicit StovaneVersionsCommand(CLI::App& app);
  StovaneVersionsCommand(const StovaneVersionsCommand&) = delete;
  StovaneVersionsCommand& operator=(const StovaneVersionsCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

  // One line of a listing: kind, size (folders "-"), modification time, then `path`.
  static std::string itemLine(const PlistDict& item, const std::string& path);

 private:
  CLI::App* command_;
  std::string script_;
  std::string at_;
  std::string path_;
  std::string find_;
  bool all_ = false;
};
