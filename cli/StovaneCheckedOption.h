#pragma once
// A command-line validator made from a reader that throws on bad text: the option is refused
// with the reader's message, so every command reports bad values the same way. Any thread.

#include <CLI/CLI.hpp>

#include <exception>
#include <string>

template <class Parse>
CLI::Validator checkedBy(Parse parse, const std::string& description) {
  return CLI::Validator(
      [parse](std::string& value) -> std::string {
        try {
          parse(value);
          return "";
        } catch (const std::exception& e) {
          return e.what();
        }
      },
      description);
}
