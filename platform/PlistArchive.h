#pragma once
// Archived objects: dictionaries tagged with "$class", a string naming the class, and optionally with
// "$version", the format version of that class. Decoding goes through a registry of known class names,
// so data from a file or a peer can only ever create one of the classes registered for the purpose.
//
// Usage: one registry per family of classes, filled once at start-up, then used read-only:
//   PlistArchive::Registry<QarvScript> scripts;
//   scripts.registerClass("QarvBackupScript", [](const PlistValue& v) { return std::make_unique<QarvBackupScript>(v);
//   }); std::unique_ptr<QarvScript> script = scripts.decode(PlistFile::read(path));
// Registering is not thread-safe; decoding from many threads at once is.
// Decoding throws PlistError naming the class when "$class" is missing, not a string or not registered;
// decoders throw PlistError themselves on bad fields. Depth and size limits are those of PlistCodec,
// which produced the value being decoded.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "PlistCodec.h"

class PlistArchive {
 public:
  static constexpr const char* kClassKey = "$class";
  static constexpr const char* kVersionKey = "$version";

  // Tags fields as an archived object of className (replacing any "$class" already there) and, when
  // given, with the format version.
  static PlistValue encode(const std::string& className, PlistDict fields,
                           std::optional<std::int64_t> formatVersion = std::nullopt);
  // The "$class" of an archived object; throws PlistError when it is not a dictionary or the tag is
  // missing or not a string.
  static const std::string& classOf(const PlistValue& archived);
  // The "$version" of an archived object, or fallback when absent; throws PlistError when not an integer.
  static std::int64_t versionOf(const PlistValue& archived, std::int64_t fallback);
  // A class name fit for an error message: quoted, control bytes escaped, cut to a sane length.
  static std::string printableClassName(std::string_view name);

  template <class Base>
  class Registry {
   public:
    using Decoder = std::function<std::unique_ptr<Base>(const PlistValue& archived)>;

    void registerClass(std::string className, Decoder decoder) {
      decoders_.insert_or_assign(std::move(className), std::move(decoder));
    }
    bool knows(const std::string& className) const { return decoders_.contains(className); }

    // Builds the object an archived dictionary describes, only when its class is registered here.
    std::unique_ptr<Base> decode(const PlistValue& archived) const {
      const std::string& name = classOf(archived);
      auto it = decoders_.find(name);
      if (it == decoders_.end())
        throw PlistError("archive: unknown class " + printableClassName(name) + "; refusing to decode it");
      std::unique_ptr<Base> object = it->second(archived);
      if (!object) throw PlistError("archive: the decoder of class " + printableClassName(name) + " returned nothing");
      return object;
    }
    // Decodes an encoded property list (XML or binary) under PlistCodec's limits, then the object.
    std::unique_ptr<Base> decodeBytes(std::string_view bytes) const { return decode(PlistCodec::decode(bytes)); }

   private:
    std::map<std::string, Decoder, std::less<>> decoders_;
  };
};
