/*
 * Supplies this strategy's response table: the plain backup table, except that four entries delete
 * a file or folder where that one does nothing.
 */
#include "QarvPreflightFSBackupDeletingInDest.h"

// The twenty entries are matched to decisions by position alone, so a shifted entry misplaces
// every later response.
const QarvPreflightStrategyTable& QarvPreflightFSBackupDeletingInDest::strategyTable() const {
  using R = QarvPreflightResponse;
  // In the order of QarvPreflightDecision.
  static constexpr QarvPreflightStrategyTable kTable{
      R::deleteFile,
      R::copy,
      R::none,
      R::copy,
      R::deleteFile,
      R::overwrite,
      R::none,
      R::deleteFolder,
      R::newFolder,
      R::descend,
      R::newFolder,
      R::deleteFolder,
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
