/*
 * Implements PlistValue's accessors over its variant. type() is the variant's index, so the order
 * of the Type enumerators must match the order of the variant's alternatives. Strict accessors go
 * through as(), which throws a PlistError naming the wanted and the found type. Lenient accessors
 * convert between bool and integer where that makes sense and otherwise return the fallback.
 * find() and get() look up dictionary keys and give nothing or the fallback for other types.
 */
#include "PlistValue.h"

#include <chrono>

PlistDate PlistDate::now() {
  // Wall-clock seconds since the Unix epoch, as a double, shifted by fromUnix to the property-list
  // reference date.
  return fromUnix(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

const char* PlistValue::typeName(Type t) {
  switch (t) {
    case Type::Boolean: return "boolean";
    case Type::Integer: return "integer";
    case Type::Real: return "real";
    case Type::String: return "string";
    case Type::Data: return "data";
    case Type::Date: return "date";
    case Type::Array: return "array";
    case Type::Dict: return "dictionary";
  }
  // Reached only for a Type value outside the listed enumerators.
  return "unknown";
}

template <class T>
const T& PlistValue::as(Type wanted) const {
  if (type() != wanted)
    throw PlistError(std::string("property list: expected ") + typeName(wanted) + ", found " + typeName(type()));
  return std::get<T>(value_);
}

bool PlistValue::boolean() const { return as<bool>(Type::Boolean); }
std::int64_t PlistValue::integer() const { return as<std::int64_t>(Type::Integer); }
double PlistValue::real() const {
  // Integers are widened before the type check, so an Integer -3 gives -3.0 instead of throwing.
  // Magnitudes above 2^53 lose precision.
  if (isInteger()) return static_cast<double>(std::get<std::int64_t>(value_));
  return as<double>(Type::Real);
}
const std::string& PlistValue::string() const { return as<std::string>(Type::String); }
const PlistData& PlistValue::data() const { return as<PlistData>(Type::Data); }
PlistDate PlistValue::date() const { return as<PlistDate>(Type::Date); }
const PlistArray& PlistValue::array() const { return as<PlistArray>(Type::Array); }
// The non-const overload reuses the const check and casts away const on a member of an object that
// is itself non-const here.
PlistArray& PlistValue::array() { return const_cast<PlistArray&>(as<PlistArray>(Type::Array)); }
const PlistDict& PlistValue::dict() const { return as<PlistDict>(Type::Dict); }
PlistDict& PlistValue::dict() { return const_cast<PlistDict&>(as<PlistDict>(Type::Dict)); }

bool PlistValue::boolOr(bool fallback) const {
  if (isBool()) return std::get<bool>(value_);
  // Any non-zero integer counts as true, so -3 gives true.
  if (isInteger()) return std::get<std::int64_t>(value_) != 0;
  return fallback;
}

std::int64_t PlistValue::integerOr(std::int64_t fallback) const {
  if (isInteger()) return std::get<std::int64_t>(value_);
  // A boolean counts as 1 or 0, mirroring boolOr.
  if (isBool()) return std::get<bool>(value_) ? 1 : 0;
  return fallback;
}

// Unlike boolOr and integerOr, a boolean is not converted here: true gives the fallback, not 1.0.
double PlistValue::realOr(double fallback) const { return isReal() || isInteger() ? real() : fallback; }

std::string PlistValue::stringOr(const std::string& fallback) const {
  return isString() ? std::get<std::string>(value_) : fallback;
}

const PlistValue* PlistValue::find(const std::string& key) const {
  if (!isDict()) return nullptr;
  const auto& d = std::get<PlistDict>(value_);
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

PlistValue* PlistValue::find(const std::string& key) {
  return const_cast<PlistValue*>(static_cast<const PlistValue*>(this)->find(key));
}

const PlistValue& PlistValue::get(const std::string& key, const PlistValue& fallback) const {
  const PlistValue* found = find(key);
  // When the key is absent, the returned reference is `fallback` itself, so the caller must keep
  // that object alive while using the result.
  return found ? *found : fallback;
}
