#pragma once
// The answer to a synchronisation conflict, as the run's messenger gives it to the comparison.
//
// `code` is one of the seven answers (1000 leave undecided, 1001/1002 keep the source/destination
// version for this conflict, 1003/1004 the same for all conflicts, 1005 decide all later, 1006/1007
// keep the older/newer version for all conflicts). `userChose` is true only when the user answered
// in this run (this conflict, or an answer "for all" given earlier in the run); a preset answer of
// the script or a question that timed out leaves it false, and such an answer never deletes an
// item that changed. Plain value.

#include <cstdint>

struct QarvConflictAnswer {
  static constexpr std::int32_t kUndecided = 1000;
  static constexpr std::int32_t kSourceThisOne = 1001;
  static constexpr std::int32_t kDestinationThisOne = 1002;
  static constexpr std::int32_t kSourceForAll = 1003;
  static constexpr std::int32_t kDestinationForAll = 1004;
  static constexpr std::int32_t kDecideLater = 1005;
  static constexpr std::int32_t kOlderForAll = 1006;
  static constexpr std::int32_t kNewerForAll = 1007;

  std::int32_t code = kUndecided;
  bool userChose = false;
};
