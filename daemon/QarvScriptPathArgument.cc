#include "QarvScriptPathArgument.h"

#include <exception>

#include "Url.h"

std::optional<std::string> QarvScriptPathArgument::read(const std::optional<PlistValue>& argument) {
  if (!argument || !argument->isString()) return std::nullopt;
  const std::string& text = argument->string();
  if (text.starts_with("/")) return text;
  try {
    Url url = Url::parse(text);
    if (url.isFile()) return url.path();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}
