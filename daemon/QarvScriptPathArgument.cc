#include "QarvScriptPathArgument.h"

#include <exception>

#include "Url.h"

std::optional<std::string> QarvScriptPathArgument::read(const std::optional<PlistValue>& argument) {
  // A request with more to say (a run's ssh-agent) names its script under "ScriptPath".
  const PlistValue* named = argument && argument->isDict() ? argument->find("ScriptPath") : nullptr;
  const PlistValue* value = named ? named : argument ? &*argument : nullptr;
  if (!value || !value->isString()) return std::nullopt;
  const std::string& text = value->string();
  if (text.starts_with("/")) return text;
  try {
    Url url = Url::parse(text);
    if (url.isFile()) return url.path();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}
