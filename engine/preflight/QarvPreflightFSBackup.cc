/*
 * Supplies the backup strategy's response table, one response per comparison decision; none of its
 * entries deletes a file or folder.
 */
#include "QarvPreflightFSBackup.h"

// A static constant table built once, so the returned reference stays valid for the whole run.
const QarvPreflightStrategyTable& QarvPreflightFSBackup::strategyTable() const {
  using R = QarvPreflightResponse;
  // In the order of QarvPreflightDecision.
  static constexpr QarvPreflightStrategyTable kTable{
      R::none,
      R::copy,
      R::none,
      R::copy,
      R::none,
      R::overwrite,
      R::none,
      R::none,
      R::newFolder,
      R::descend,
      R::newFolder,
      R::none,
      R::attributesDescend,
      R::descend,
      R::none,
      R::attributes,
      R::attributes,
      R::descend,
      R::attributesDescend,
      R::attributesDescend};
  return kTable;
}
