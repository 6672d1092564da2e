#pragma once
// A synchronisation conflict as the engine asks it (alert 30001): the item at the source and at
// the destination, named by the file URLs "source" and "destination" of the alert (a side without
// one no longer has the item). Each side is looked at when the conflict is shown: its size and
// modification time, or "deleted"; the newer side is marked. Also the seven answers the engine
// takes, by word:
//   source 1001, dest 1002 (this item only), source-all 1003, dest-all 1004, later 1005 (leave this
//   one and all later ones undecided), older-all 1006, newer-all 1007.
// A plain value; any thread; does not throw beyond std::bad_alloc.

#include <cstdint>
#include <optional>
#include <string>

#include "QarvError.h"

class StovaneConflict {
 public:
  // One side of the conflict as found on disk; `present` false when the item is not there.
  struct Side {
    std::string path;
    bool present = false;
    std::uint64_t size = 0;
    double modified = 0;  // Unix seconds with their fraction
  };

  // The conflict the alert's error describes; nothing when it is not a conflict alert.
  static std::optional<StovaneConflict> fromAlert(const QarvError& error);
  StovaneConflict(std::optional<std::string> sourcePath, std::optional<std::string> destinationPath);

  // The answer a word (any case) or a number 1001..1007 stands for; nothing for anything else.
  static std::optional<std::int64_t> answerFromWord(const std::string& word);
  // The word of an answer 1001..1007 ("source", ...); empty for other numbers.
  static std::string wordOfAnswer(std::int64_t answer);
  // "source|dest|source-all|dest-all|newer-all|older-all|later", as help texts list them.
  static std::string answerWords();

  const Side& source() const { return source_; }
  const Side& destination() const { return destination_; }
  // The item's path inside the synchronised pair when both sides name it, else the one path known.
  std::string itemPath() const;
  // Which side is newer: the source when its time is later or equal (or only it has the item).
  bool sourceIsNewer() const;

  // The item, both sides and the answers, several lines; `secondsLeft` when the engine waits with a
  // deadline.
  std::string describe(std::optional<double> secondsLeft) const;

 private:
  static Side look(const std::optional<std::string>& path);

  Side source_;
  Side destination_;
};
