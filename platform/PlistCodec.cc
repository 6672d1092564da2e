#include "PlistCodec.h"

#include <plist/plist.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct PlistNodeFree {
  void operator()(void* node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistNodeFree>;

// Iterators and dictionary keys come from malloc; encoded output has its own release calls.
struct MallocFree {
  void operator()(void* p) const { std::free(p); }
};
struct XmlOutputFree {
  void operator()(char* p) const { plist_to_xml_free(p); }
};
struct BinaryOutputFree {
  void operator()(char* p) const { plist_to_bin_free(p); }
};

[[noreturn]] void fail(const std::string& why) { throw PlistError("property list: " + why); }

std::uint64_t readBigEndian(const unsigned char* p, unsigned width) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

// ---- Structure checks on the raw bytes ---------------------------------------------------------
// libplist 2.2 parses both formats recursively and expands shared binary references into copies, so a
// deeply nested or self-multiplying list would exhaust its stack or memory before any check on the
// finished tree could run. These scans bound both without recursion.

// Walks the object graph of a binary list from its root: checks the trailer, the offsets and every
// reference, refuses cycles, and bounds the nesting depth and the size of the tree libplist would build.
class BinaryListScan {
 public:
  explicit BinaryListScan(std::string_view bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  void run() {
    readTrailer();
    state_.assign(objectCount_, kUnseen);
    height_.assign(objectCount_, 0);
    expanded_.assign(objectCount_, 0);
    if (!enter(root_)) return;
    while (!path_.empty()) {
      Frame& top = path_.back();
      if (top.next == top.refCount) {
        finishTop();
        continue;
      }
      std::uint64_t child = readBigEndian(top.refs + top.next * refSize_, refSize_);
      ++top.next;
      if (child >= objectCount_) fail("binary list refers to a missing object");
      if (state_[child] == kActive) fail("binary list contains a reference cycle");
      if (state_[child] == kUnseen && enter(child)) continue;
      foldIntoTop(child);
    }
  }

 private:
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::size_t kTrailerSize = 32;
  enum : std::uint8_t { kUnseen, kActive, kDone };

  struct Frame {
    std::uint64_t object;
    const unsigned char* refs;
    std::uint64_t refCount;
    std::uint64_t next;
    unsigned height;
    std::uint64_t expanded;
  };

  void readTrailer() {
    if (size_ < kHeaderSize + 1 + kTrailerSize ||
        std::string_view(reinterpret_cast<const char*>(data_), 8) != "bplist00")
      fail("binary list is truncated or of an unknown version");
    const unsigned char* trailer = data_ + size_ - kTrailerSize;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    objectCount_ = readBigEndian(trailer + 8, 8);
    root_ = readBigEndian(trailer + 16, 8);
    tableStart_ = readBigEndian(trailer + 24, 8);
    const std::uint64_t tableLimit = size_ - kTrailerSize;
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || objectCount_ == 0 ||
        root_ >= objectCount_ || tableStart_ < kHeaderSize || tableStart_ > tableLimit ||
        objectCount_ > (tableLimit - tableStart_) / offsetSize_)
      fail("binary list has a damaged trailer (truncated file?)");
    if (objectCount_ > PlistCodec::kMaxObjects) fail("binary list holds more objects than allowed");
  }

  // Pushes a container onto the path and returns true; records a leaf as done and returns false.
  bool enter(std::uint64_t object) {
    const std::uint64_t at = objectOffset(object);
    const unsigned kind = data_[at] >> 4;
    if (kind != 0xA && kind != 0xC && kind != 0xD) {  // array, set, dictionary
      state_[object] = kDone;
      expanded_[object] = 1;
      return false;
    }
    auto [count, p] = sizeAndPayload(at);
    const std::uint64_t perEntry = kind == 0xD ? 2 : 1;
    if (count > (tableStart_ - p) / refSize_ / perEntry) fail("binary list has a container larger than its data");
    if (kind == 0xD)
      for (std::uint64_t i = 0; i < count; ++i) checkKey(readBigEndian(data_ + p + i * refSize_, refSize_));
    if (path_.size() >= static_cast<std::size_t>(PlistCodec::kMaxDepth)) tooDeep();
    state_[object] = kActive;
    path_.push_back({object, data_ + p, count * perEntry, 0, 1, 1});
    return true;
  }

  std::uint64_t objectOffset(std::uint64_t object) const {
    const std::uint64_t at = readBigEndian(data_ + tableStart_ + object * offsetSize_, offsetSize_);
    if (at < kHeaderSize || at >= tableStart_) fail("binary list has an object outside its data");
    return at;
  }

  // The element count in an object's marker (or the integer after it) and where its payload starts.
  std::pair<std::uint64_t, std::uint64_t> sizeAndPayload(std::uint64_t at) const {
    std::uint64_t count = data_[at] & 0xF;
    std::uint64_t p = at + 1;
    if (count == 0xF) {
      if (p >= tableStart_) fail("binary list is truncated");
      const unsigned char intMarker = data_[p];
      if ((intMarker >> 4) != 1 || (intMarker & 0xF) > 3) fail("binary list has a malformed object size");
      const unsigned width = 1u << (intMarker & 0xF);
      if (p + 1 + width > tableStart_) fail("binary list is truncated");
      count = readBigEndian(data_ + p + 1, width);
      p += 1 + width;
    }
    return {count, p};
  }

  // Dictionary keys must be strings without NUL: libplist aborts the process on a key with a NUL.
  void checkKey(std::uint64_t key) const {
    if (key >= objectCount_) fail("binary list refers to a missing object");
    const std::uint64_t at = objectOffset(key);
    const unsigned kind = data_[at] >> 4;
    if (kind != 0x5 && kind != 0x6) fail("binary list has a dictionary key that is not a string");
    auto [count, p] = sizeAndPayload(at);
    const std::uint64_t unit = kind == 0x5 ? 1 : 2;  // ASCII bytes or UTF-16 code units
    if (count > (tableStart_ - p) / unit) fail("binary list has a key longer than its data");
    for (std::uint64_t i = 0; i < count; ++i) {
      const bool zero = unit == 1 ? data_[p + i] == 0 : data_[p + 2 * i] == 0 && data_[p + 2 * i + 1] == 0;
      if (zero) fail("binary list has a dictionary key holding NUL");
    }
  }

  void finishTop() {
    const Frame done = path_.back();
    path_.pop_back();
    state_[done.object] = kDone;
    height_[done.object] = static_cast<std::uint8_t>(done.height);
    expanded_[done.object] = static_cast<std::uint32_t>(done.expanded);
    if (!path_.empty()) foldIntoTop(done.object);
  }

  // Adds a finished child to the container on top of the path.
  void foldIntoTop(std::uint64_t child) {
    Frame& top = path_.back();
    if (path_.size() + height_[child] > static_cast<std::size_t>(PlistCodec::kMaxDepth)) tooDeep();
    top.height = std::max(top.height, 1u + height_[child]);
    top.expanded += expanded_[child];
    if (top.expanded > PlistCodec::kMaxObjects) fail("binary list expands to more objects than allowed");
  }

  [[noreturn]] static void tooDeep() {
    fail("nesting deeper than " + std::to_string(PlistCodec::kMaxDepth) + " levels");
  }

  const unsigned char* data_;
  std::size_t size_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  std::uint64_t objectCount_ = 0, root_ = 0, tableStart_ = 0;
  std::vector<std::uint8_t> state_;
  std::vector<std::uint8_t> height_;     // containers below an object, at most kMaxDepth
  std::vector<std::uint32_t> expanded_;  // objects in the tree an object expands to, at most kMaxObjects
  std::vector<Frame> path_;
};

std::size_t skipPast(std::string_view text, std::size_t from, std::string_view end) {
  std::size_t at = text.find(end, from);
  return at == std::string_view::npos ? text.size() : at + end.size();
}

// Bounds the element nesting of an XML list. Tags are read the way libplist reads them: a tag ends at
// the first '>', comments, CDATA sections, processing instructions and the DOCTYPE are skipped whole.
void checkXmlNesting(std::string_view xml) {
  // The <plist> element and a leaf element (<string>, <key>, ...) surround the containers.
  const int limit = PlistCodec::kMaxDepth + 2;
  int depth = 0;
  std::size_t i = 0;
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    std::string_view rest = xml.substr(i);
    if (rest.starts_with("<!--")) {
      i = skipPast(xml, i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skipPast(xml, i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skipPast(xml, i + 2, "?>");
    } else if (rest.starts_with("<!")) {
      std::size_t close = xml.find_first_of("[>", i);
      i = close != std::string_view::npos && xml[close] == '[' ? skipPast(xml, close, "]>") : skipPast(xml, i, ">");
    } else if (rest.starts_with("</")) {
      depth = std::max(depth - 1, 0);
      i = skipPast(xml, i + 2, ">");
    } else {
      std::size_t close = xml.find('>', i);
      if (close == std::string_view::npos) return;  // truncated: libplist reports it
      if (xml[close - 1] != '/' && ++depth > limit)
        fail("nesting deeper than " + std::to_string(PlistCodec::kMaxDepth) + " levels");
      i = close + 1;
    }
  }
}

// ---- Dates ---------------------------------------------------------------------------------------
// libplist 2.2 stores a date as a double, but its accessors pass whole seconds in 32 bits plus truncated
// microseconds: values beyond 68 years from 2001 do not fit, dates just before 2001 lose their sign and
// a microsecond can be lost. A one-object binary list carries the exact double in both directions.

constexpr unsigned char kDateMarker = 0x33;  // binary date object: an 8-byte big-endian double

PlistNode makeDateNode(double sinceReference) {
  unsigned char list[8 + 9 + 1 + 32] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', kDateMarker};
  const auto bits = std::bit_cast<std::uint64_t>(sinceReference);
  for (int i = 0; i < 8; ++i) list[9 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  list[17] = 8;  // offset table: the one object starts at byte 8
  unsigned char* trailer = list + 18;
  trailer[6] = 1;    // offset size
  trailer[7] = 1;    // reference size
  trailer[15] = 1;   // one object; the root is object 0
  trailer[31] = 17;  // offset table position
  plist_t node = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(list), sizeof list, &node);
  if (!node) fail("libplist refused a date value");
  return PlistNode(node);
}

double dateSeconds(plist_t node) {
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(node, &bytes, &length);
  std::unique_ptr<char, BinaryOutputFree> hold(bytes);
  if (!bytes || length < 17 || static_cast<unsigned char>(bytes[8]) != kDateMarker)
    fail("libplist wrote a date in an unexpected form");
  return std::bit_cast<double>(readBigEndian(reinterpret_cast<const unsigned char*>(bytes) + 9, 8));
}

// ---- libplist tree -> PlistValue ----------------------------------------------------------------

std::int64_t integerValue(plist_t node) {
  std::uint64_t raw = 0;
  plist_get_uint_val(node, &raw);
  // libplist has one unsigned integer type: a negative number is kept as its two's complement in an
  // 8-byte node, an unsigned number above INT64_MAX in a 16-byte node. Node comparison includes the
  // width, so comparing with a fresh 8-byte node tells the two apart.
  if (raw > static_cast<std::uint64_t>(INT64_MAX)) {
    PlistNode probe(plist_new_uint(raw));
    if (!plist_compare_node_value(node, probe.get()))
      fail("integer " + std::to_string(raw) + " exceeds 64-bit signed range");
  }
  return static_cast<std::int64_t>(raw);
}

PlistValue toValue(plist_t node, int depth);

PlistValue arrayValue(plist_t node, int depth) {
  PlistArray items;
  items.reserve(plist_array_get_size(node));
  plist_array_iter iter = nullptr;
  plist_array_new_iter(node, &iter);
  std::unique_ptr<void, MallocFree> holdIter(iter);
  for (plist_t item = nullptr;;) {
    plist_array_next_item(node, iter, &item);
    if (!item) break;
    items.push_back(toValue(item, depth));
  }
  return items;
}

PlistValue dictValue(plist_t node, int depth) {
  PlistDict entries;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(node, &iter);
  std::unique_ptr<void, MallocFree> holdIter(iter);
  for (;;) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, iter, &key, &item);
    std::unique_ptr<char, MallocFree> holdKey(key);
    if (!key || !item) break;
    entries.insert_or_assign(std::string(key), toValue(item, depth));
  }
  return entries;
}

PlistValue toValue(plist_t node, int depth) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0;
    }
    case PLIST_UINT:
      return integerValue(node);
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return d;
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return std::string(s ? s : "", s ? length : 0);
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const auto* p = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(node, &length));
      return p ? PlistData(p, p + length) : PlistData{};
    }
    case PLIST_DATE:
      return PlistDate{dateSeconds(node)};
    case PLIST_UID: {
      std::uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      if (uid > static_cast<std::uint64_t>(INT64_MAX)) fail("archive reference out of range");
      return PlistDict{{"CF$UID", static_cast<std::int64_t>(uid)}};
    }
    case PLIST_ARRAY:
    case PLIST_DICT:
      if (depth + 1 > PlistCodec::kMaxDepth)
        fail("nesting deeper than " + std::to_string(PlistCodec::kMaxDepth) + " levels");
      return plist_get_node_type(node) == PLIST_ARRAY ? arrayValue(node, depth + 1) : dictValue(node, depth + 1);
    default:
      fail("unsupported value type");
  }
}

// ---- PlistValue -> libplist tree ----------------------------------------------------------------

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const std::uint32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

bool PlistCodec::isValidText(std::string_view text) {
  return text.find('\0') == std::string_view::npos && isValidUtf8(text);
}

namespace {

void checkText(const std::string& s, PlistFormat format, const char* what) {
  if (s.find('\0') != std::string::npos) fail(std::string(what) + " contains a NUL byte");
  if (!isValidUtf8(s)) fail(std::string(what) + " is not valid UTF-8");
  if (format == PlistFormat::Xml &&
      std::any_of(s.begin(), s.end(), [](char c) { return c >= 0 && c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }))
    fail(std::string(what) + " contains a control character that XML cannot hold");
}

PlistNode toNode(const PlistValue& value, PlistFormat format, int depth) {
  switch (value.type()) {
    case PlistValue::Type::Boolean:
      return PlistNode(plist_new_bool(value.boolean() ? 1 : 0));
    case PlistValue::Type::Integer:
      // Two's complement in an 8-byte node: libplist writes it back as the signed number.
      return PlistNode(plist_new_uint(static_cast<std::uint64_t>(value.integer())));
    case PlistValue::Type::Real:
      return PlistNode(plist_new_real(value.real()));
    case PlistValue::Type::String:
      checkText(value.string(), format, "a string");
      return PlistNode(plist_new_string(value.string().c_str()));
    case PlistValue::Type::Data: {
      static const char kNone = 0;
      const PlistData& d = value.data();
      return PlistNode(plist_new_data(d.empty() ? &kNone : reinterpret_cast<const char*>(d.data()), d.size()));
    }
    case PlistValue::Type::Date: {
      const double seconds = value.date().sinceReference;
      return makeDateNode(format == PlistFormat::Xml ? std::floor(seconds) : seconds);
    }
    case PlistValue::Type::Array:
    case PlistValue::Type::Dict:
      break;
  }
  if (depth + 1 > PlistCodec::kMaxDepth)
    fail("nesting deeper than " + std::to_string(PlistCodec::kMaxDepth) + " levels");
  if (value.isArray()) {
    PlistNode array(plist_new_array());
    for (const PlistValue& item : value.array())
      plist_array_append_item(array.get(), toNode(item, format, depth + 1).release());
    return array;
  }
  PlistNode dict(plist_new_dict());
  for (const auto& [key, item] : value.dict()) {
    checkText(key, format, "a key");
    plist_dict_set_item(dict.get(), key.c_str(), toNode(item, format, depth + 1).release());
  }
  return dict;
}

}  // namespace

PlistValue PlistCodec::decode(std::string_view bytes) {
  if (bytes.empty()) fail("empty input");
  if (bytes.size() > kMaxBytes)
    fail(std::to_string(bytes.size()) + " bytes exceed the limit of " + std::to_string(kMaxBytes));
  const bool binary = bytes.starts_with("bplist");
  plist_t root = nullptr;
  if (binary) {
    BinaryListScan(bytes).run();
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  } else {
    std::string_view text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '<') fail("not a property list (neither XML nor binary)");
    checkXmlNesting(bytes);
    plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  }
  if (!root) fail(binary ? "malformed binary property list" : "malformed XML property list");
  PlistNode hold(root);
  return toValue(root, 0);
}

std::string PlistCodec::encode(const PlistValue& value, PlistFormat format) {
  PlistNode root = toNode(value, format, 0);
  char* bytes = nullptr;
  std::uint32_t length = 0;
  std::string out;
  if (format == PlistFormat::Xml) {
    plist_to_xml(root.get(), &bytes, &length);
    std::unique_ptr<char, XmlOutputFree> hold(bytes);
    if (bytes) out.assign(bytes, length);
  } else {
    plist_to_bin(root.get(), &bytes, &length);
    std::unique_ptr<char, BinaryOutputFree> hold(bytes);
    if (bytes) out.assign(bytes, length);
  }
  if (!bytes) fail("libplist could not encode the value");
  if (out.size() > kMaxBytes) fail("encoded list of " + std::to_string(out.size()) + " bytes exceeds the limit");
  return out;
}
