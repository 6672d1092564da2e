#pragma once
// A synchronisation script: keeps its sources and the destination alike in both directions.
// Stored with "$class" "QarvSynchronizeScript" and its options under "synchronisationOptions".

#include <string>

#include "QarvScript.h"
#include "QarvSynchronisationOptions.h"

class QarvSynchronizeScript : public QarvScript {
 public:
  static constexpr const char* kClassName = "QarvSynchronizeScript";

  explicit QarvSynchronizeScript(std::string name) : QarvScript(std::move(name)) {}
  // Throws QarvScriptFormatError.
  explicit QarvSynchronizeScript(const QarvPlistReader& stored);

  const char* className() const override { return kClassName; }
  const char* kindName() const override { return "synchronisation"; }
  const QarvSynchronisationOptions* synchronisationOptions() const override { return &synchronisationOptions_; }
  QarvSynchronisationOptions& mutableSynchronisationOptions() { return synchronisationOptions_; }

 private:
  void writeKindKeys(PlistDict& dict) const override {
    dict["synchronisationOptions"] = synchronisationOptions_.archive();
  }

  QarvSynchronisationOptions synchronisationOptions_;
};
