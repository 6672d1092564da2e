/*
 * Compiles every predicate as one conjunction. A syntax error becomes 2003 and reports the
 * predicates as one query.
 */
#include "QarvMutableMDObjectInfo.h"

QarvMDQuery QarvMutableMDObjectInfo::compileQuery(double now) const {
  try {
    return QarvMDQuery::parseAll(predicate, now);
  } catch (const QarvMDQuerySyntaxError& error) {
    std::string joined;
    // For example, {"a", "b"} becomes "a && b".
    for (const std::string& part : predicate) joined += (joined.empty() ? "" : " && ") + part;
    throw QarvCopyObjectException(QarvErrorQueryFailed, std::nullopt, 0,
                                  PlistDict{{"reason", std::string(error.what())}, {"query", joined}});
  }
}
