/*
 * Supplies the clone's response table: it deletes where the deleting backup does, and overwrites,
 * copies attributes or descends with attributes at four entries where that one does less.
 */
#include "QarvPreflightFSClone.h"

const QarvPreflightStrategyTable& QarvPreflightFSClone::strategyTable() const {
  using R = QarvPreflightResponse;
  // In the order of QarvPreflightDecision.
  static constexpr QarvPreflightStrategyTable kTable{
      R::deleteFile,
      R::copy,
      R::none,
      R::copy,
      R::deleteFile,
      R::overwrite,
      R::overwrite,
      R::deleteFolder,
      R::newFolder,
      R::descend,
      R::newFolder,
      R::deleteFolder,
      R::attributesDescend,
      R::attributesDescend,
      R::attributes,
      R::attributes,
      R::attributes,
      R::attributesDescend,
      R::attributesDescend,
      R::attributesDescend};
  return kTable;
}
