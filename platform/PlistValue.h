#pragma once
// One property-list value: dictionary, array, string, data, date, integer, real or boolean.
// Plain value semantics; safe to copy between threads, not to mutate from two at once.

#include <compare>
#include <concepts>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::map<std::string, PlistValue>;
using PlistData = std::vector<std::uint8_t>;

// A point in time as property lists keep it: seconds since 2001-01-01 00:00:00 UTC.
struct PlistDate {
  static constexpr double kUnixOffset = 978307200.0;  // 2001-01-01 in Unix seconds
  double sinceReference = 0;

  static PlistDate fromUnix(double unixSeconds) { return {unixSeconds - kUnixOffset}; }
  // The wall clock's date now.
  static PlistDate now();
  double toUnix() const { return sinceReference + kUnixOffset; }
  auto operator<=>(const PlistDate&) const = default;
};

// Thrown when a value is read as a type it does not hold, and by the codecs on bad input.
// cause() holds the system error behind a failed file read or write (empty otherwise), so callers
// can tell a missing file (std::errc::no_such_file_or_directory) from a damaged one.
class PlistError : public std::runtime_error {
 public:
  explicit PlistError(const std::string& what, std::error_code cause = {}) : std::runtime_error(what), cause_(cause) {}
  std::error_code cause() const { return cause_; }

 private:
  std::error_code cause_;
};

class PlistValue {
 public:
  enum class Type { Boolean, Integer, Real, String, Data, Date, Array, Dict };

  PlistValue() : value_(PlistDict{}) {}
  PlistValue(bool b) : value_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  PlistValue(T i) : value_(static_cast<std::int64_t>(i)) {}
  PlistValue(double d) : value_(d) {}
  PlistValue(const char* s) : value_(std::string(s)) {}
  PlistValue(std::string s) : value_(std::move(s)) {}
  PlistValue(PlistData d) : value_(std::move(d)) {}
  PlistValue(PlistDate d) : value_(d) {}
  PlistValue(PlistArray a) : value_(std::move(a)) {}
  PlistValue(PlistDict d) : value_(std::move(d)) {}

  Type type() const { return static_cast<Type>(value_.index()); }
  static const char* typeName(Type t);

  bool isBool() const { return type() == Type::Boolean; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isReal() const { return type() == Type::Real; }
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDict() const { return type() == Type::Dict; }

  // Strict access: throws PlistError naming both types when the value holds another type.
  bool boolean() const;
  std::int64_t integer() const;
  double real() const;  // integers are widened
  const std::string& string() const;
  const PlistData& data() const;
  PlistDate date() const;
  const PlistArray& array() const;
  PlistArray& array();
  const PlistDict& dict() const;
  PlistDict& dict();

  // Lenient access for optional settings: the fallback when the type differs.
  bool boolOr(bool fallback) const;
  std::int64_t integerOr(std::int64_t fallback) const;
  double realOr(double fallback) const;
  std::string stringOr(const std::string& fallback) const;

  // Dictionary look-up: nullptr when this is not a dictionary or the key is absent.
  const PlistValue* find(const std::string& key) const;
  PlistValue* find(const std::string& key);
  // Dictionary look-up with a fallback value (also when this is not a dictionary).
  const PlistValue& get(const std::string& key, const PlistValue& fallback) const;

  bool operator==(const PlistValue& other) const { return value_ == other.value_; }

 private:
  template <class T>
  const T& as(Type wanted) const;

  std::variant<bool, std::int64_t, double, std::string, PlistData, PlistDate, PlistArray, PlistDict> value_;
};
