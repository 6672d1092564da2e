/*
 * Supplies the clone's response table with its four deletions turned to none and one
 * attributes-and-descend entry turned to a plain descend.
 */
#include "QarvPreflightFSCloneWithoutDeletingDest.h"

// Returned by reference to a function-local static, so every call shares one table.
const QarvPreflightStrategyTable& QarvPreflightFSCloneWithoutDeletingDest::strategyTable() const {
  using R = QarvPreflightResponse;
  // In the order of QarvPreflightDecision.
  static constexpr QarvPreflightStrategyTable kTable{
      R::none,
      R::copy,
      R::none,
      R::copy,
      R::none,
      R::overwrite,
      R::overwrite,
      R::none,
      R::newFolder,
      R::descend,
      R::newFolder,
      R::none,
      R::attributesDescend,
      R::descend,
      R::attributes,
      R::attributes,
      R::attributes,
      R::attributesDescend,
      R::attributesDescend,
      R::attributesDescend};
  return kTable;
}
