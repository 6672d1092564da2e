/*
 * Tests PlistCodec in both formats: round trips of a sample value, signed integers, dates, root
 * scalars, the depth limit and text that a format cannot hold. Interoperability is checked by
 * running xmllint and Python's plistlib on written files and reading files that plistlib wrote,
 * comparing against one sample kept in step in C++ and Python. Damaged input is built by hand with
 * small helpers that lay out binary lists byte by byte, so tests can craft cycles, dangling
 * references, doubling references and bad keys the encoder never produces. Truncations and random
 * byte flips must end in PlistError, never a crash.
 */
#include "PlistCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "PlistFile.h"
#include "TestSupport.h"

namespace {

// Both interoperability tests and the out-of-range integer test run this interpreter.
const std::string kPython = "/usr/bin/python3";

// 2024-02-29 13:45:07.123456 UTC and 1969-07-20 20:17:40 UTC, as seconds since 2001-01-01.
constexpr double kLeapDay = 730907107.123456;
// Negative, so it tests a date before the reference point.
constexpr double kMoonLanding = -992490140.0;

// The value the interoperability tests exchange with Python's plistlib.
PlistValue sampleValue(PlistFormat format) {
  // All 256 byte values, so any byte must survive as data.
  PlistData bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  // Every key and value here must match kPythonSample. A change to one side needs the same change
  // to the other, or both interoperability tests fail.
  return PlistDict{
      {"negative", -42},
      {"min", INT64_MIN},
      {"max", INT64_MAX},
      {"big", std::int64_t{1} << 40},
      {"zero", 0},
      {"pi", 3.141592653589793},
      {"tiny", -2.5e-300},
      {"huge", 1e300},
      {"yes", true},
      {"no", false},
      // XML keeps whole seconds only.
      {"when", PlistDate{format == PlistFormat::Xml ? std::floor(kLeapDay) : kLeapDay}},
      {"early", PlistDate{kMoonLanding}},
      {"blob", bytes},
      {"empty", PlistData{}},
      {"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 \xE2\x9C\x93",
       "\xE5\x80\xA4 \xF0\x9F\x98\x80 \xC3\xA9"},  // "ключ ✓": "値 😀 é"
      {"list", PlistArray{1, "two", PlistArray{3.5, PlistDict{{"deep", true}}}}},
      {"nested", PlistDict{{"a", PlistDict{{"b", PlistDict{}}}}, {"arr", PlistArray{}}}},
  };
}

// The same value in Python; argv[1] is "xml" or "binary".
const char* kPythonSample = R"(
import datetime, plistlib, sys
fmt = sys.argv[1]
when = datetime.datetime(2024, 2, 29, 13, 45, 7, 123456)
expected = {
    "negative": -42, "min": -2**63, "max": 2**63 - 1, "big": 2**40, "zero": 0,
    "pi": 3.141592653589793, "tiny": -2.5e-300, "huge": 1e300, "yes": True, "no": False,
    "when": when.replace(microsecond=0) if fmt == "xml" else when,
    "early": datetime.datetime(1969, 7, 20, 20, 17, 40),
    "blob": bytes(range(256)), "empty": b"",
    "\u043a\u043b\u044e\u0447 \u2713": "\u5024 \U0001F600 \u00e9",
    "list": [1, "two", [3.5, {"deep": True}]],
    "nested": {"a": {"b": {}}, "arr": []},
}
)";

// A binary list from raw objects: 4-byte offsets and 4-byte references.
std::string binaryList(const std::vector<std::string>& objects, std::uint32_t root = 0) {
  // Layout: the 8-byte magic, the objects back to back, a table of 4-byte offsets, then a 32-byte
  // trailer.
  std::string out = "bplist00";
  std::vector<std::uint32_t> offsets;
  for (const std::string& object : objects) {
    // Each offset is the position where the object starts. Example: two 5-byte arrays sit at
    // offsets 8 and 13, and the table starts at 18.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out += object;
  }
  auto bigEndian = [&out](std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const std::uint64_t tableStart = out.size();
  for (std::uint32_t offset : offsets) bigEndian(offset, 4);
  // The trailer is six zero bytes, then offset size 4 and reference size 4, then object count,
  // root and table start as 8-byte values: 32 bytes in all, so the two-array example totals 58
  // bytes.
  out.append(6, '\0');
  out += '\4';
  out += '\4';
  bigEndian(objects.size(), 8);
  bigEndian(root, 8);
  bigEndian(tableStart, 8);
  return out;
}

// An array object referring to the given objects (fewer than 15).
std::string arrayObject(const std::vector<std::uint32_t>& refs) {
  // The high nibble 0xA marks an array and the low nibble holds the count. A low nibble of 0xF
  // would mean the count follows as an integer, hence the limit of fewer than 15 references.
  std::string out(1, static_cast<char>(0xA0 | refs.size()));
  for (std::uint32_t r : refs)
    for (int i = 3; i >= 0; --i) out += static_cast<char>((r >> (8 * i)) & 0xFF);
  return out;
}

// A dictionary object with one entry: key object and value object.
std::string dictObject(std::uint32_t key, std::uint32_t value) { return "\xD1" + arrayObject({key, value}).substr(1); }

// nestedArrays(1) is [] and nestedArrays(3) is [[[]]], so depth counts the arrays.
PlistValue nestedArrays(int depth) {
  PlistValue v = PlistArray{};
  for (int i = 1; i < depth; ++i) v = PlistArray{v};
  return v;
}

}  // namespace

class PlistCodecFormatTest : public ::testing::TestWithParam<PlistFormat> {};

TEST_P(PlistCodecFormatTest, SampleValueRoundTrips) {
  const PlistValue value = sampleValue(GetParam());
  // Encodes in the parameter's format, decodes, and requires equality with the original.
  EXPECT_EQ(PlistCodec::decode(PlistCodec::encode(value, GetParam())), value);
}

TEST_P(PlistCodecFormatTest, IntegersKeepTheirSignedValue) {
  for (std::int64_t i : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-5}, std::int64_t{255}, std::int64_t{-256},
                         INT64_MAX, INT64_MIN, INT64_MIN + 1, std::int64_t{1} << 32, -(std::int64_t{1} << 32)}) {
    SCOPED_TRACE(i);
    // Negative values and INT64_MIN must come back with their sign in both formats.
    EXPECT_EQ(PlistCodec::decode(PlistCodec::encode(PlistValue(i), GetParam())).integer(), i);
  }
}

TEST_P(PlistCodecFormatTest, ScalarsAtTheRootRoundTrip) {
  for (const PlistValue& v : {PlistValue("just a string"), PlistValue(""), PlistValue(true), PlistValue(2.5),
                              PlistValue(PlistData{0, 1, 2}), PlistValue(PlistArray{})}) {
    // Roots need not be dictionaries: scalars, empty data and an empty array are all valid roots.
    EXPECT_EQ(PlistCodec::decode(PlistCodec::encode(v, GetParam())), v);
  }
}

TEST_P(PlistCodecFormatTest, NestingUpToTheLimitIsAcceptedAndBeyondRefusedOnBothSides) {
  // Exactly kMaxDepth arrays round-trip. Wrapping them once more makes kMaxDepth + 1, which encode
  // refuses.
  const PlistValue atLimit = nestedArrays(PlistCodec::kMaxDepth);
  EXPECT_EQ(PlistCodec::decode(PlistCodec::encode(atLimit, GetParam())), atLimit);
  EXPECT_THROW(PlistCodec::encode(PlistArray{atLimit}, GetParam()), PlistError);
}

TEST_P(PlistCodecFormatTest, TextThatTheFormatCannotHoldIsRefusedWhenWriting) {
  // The string holds an embedded NUL, which is refused.
  EXPECT_THROW(PlistCodec::encode(PlistValue(std::string("a\0b", 3)), GetParam()), PlistError);
  // 0xC3 starts a two-byte sequence but is followed by a space, so the string is not valid UTF-8.
  EXPECT_THROW(PlistCodec::encode(PlistValue("bad \xC3 utf-8"), GetParam()), PlistError);
  // 0xFF never occurs in UTF-8. This checks that keys are validated as well as values.
  EXPECT_THROW(PlistCodec::encode(PlistDict{{"\xFF", 1}}, GetParam()), PlistError);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, PlistCodecFormatTest, ::testing::Values(PlistFormat::Xml, PlistFormat::Binary),
                         [](const auto& p) { return p.param == PlistFormat::Xml ? "Xml" : "Binary"; });

TEST(PlistCodecTest, BinaryDatesKeepMicrosecondsAndRangeBeyondThirtyTwoBits) {
  // Just before 2001 (sign), before 1933 and after 2069 (beyond 32-bit seconds), fractions.
  for (double seconds : {kLeapDay, -0.25, -123456788.345679, 0.000001, -3155760000.0, 63113904000.5, 1e-9}) {
    SCOPED_TRACE(seconds);
    const PlistValue back = PlistCodec::decode(PlistCodec::encode(PlistDate{seconds}, PlistFormat::Binary));
    // Exact equality is required, because a binary date carries the full double.
    EXPECT_EQ(back.date().sinceReference, seconds);
  }
}

TEST(PlistCodecTest, XmlDatesHoldWholeSecondsRoundedDown) {
  // -4.75 becomes -5, not -4: XML dates are rounded down, not cut toward zero.
  for (auto [seconds, expected] : {std::pair{kLeapDay, 730907107.0}, std::pair{-4.75, -5.0},
                                   std::pair{-3155760000.0, -3155760000.0}, std::pair{63113904000.0, 63113904000.0}}) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(PlistCodec::decode(PlistCodec::encode(PlistDate{seconds}, PlistFormat::Xml)).date().sinceReference,
              expected);
  }
}

TEST(PlistCodecTest, XmlRefusesControlCharactersThatBinaryKeeps) {
  // 0x07 is a control character other than tab, line feed or carriage return, so only the binary
  // format may hold it.
  const PlistValue value("bell\x07 tab\t line\n");
  EXPECT_THROW(PlistCodec::encode(value, PlistFormat::Xml), PlistError);
  EXPECT_EQ(PlistCodec::decode(PlistCodec::encode(value, PlistFormat::Binary)), value);
  EXPECT_EQ(PlistCodec::decode(PlistCodec::encode(PlistValue("tab\t line\n"), PlistFormat::Xml)),
            PlistValue("tab\t line\n"));
}

// Writes the sample in each format, lints the XML file, then runs the sample script with a checker
// appended. The checker receives the format as argv[1] and the path as argv[2], and prints each
// key that differs.
TEST(PlistCodecTest, WhatWeWritePassesXmllintAndPlistlibReadsItBack) {
  TestTempDir dir;
  for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
    const bool xml = format == PlistFormat::Xml;
    SCOPED_TRACE(xml ? "xml" : "binary");
    const std::string path = dir.file(xml ? "ours.plist" : "ours.bplist");
    PlistFile::write(path, sampleValue(format), format);
    if (xml) {
      CommandResult lint = runCommand({"/usr/bin/xmllint", "--noout", path});
      EXPECT_EQ(lint.exitStatus, 0) << lint.err;
    }
    // The checker exits with status 1 on any mismatch, so the exit status alone decides the test.
    const std::string check = std::string(kPythonSample) + R"(
with open(sys.argv[2], "rb") as f:
    loaded = plistlib.load(f)
if loaded != expected:
    for k in expected:
        if loaded.get(k) != expected[k]:
            print("differs:", repr(k), repr(loaded.get(k)), repr(expected[k]))
    sys.exit(1)
)";
    CommandResult py = runCommand({kPython, "-c", check, xml ? "xml" : "binary", path});
    EXPECT_EQ(py.exitStatus, 0) << py.out << py.err;
  }
}

// plistlib writes the file and PlistFile::read must yield the sample value. In binary, a UID 7 is
// added as well.
TEST(PlistCodecTest, WeReadWhatPlistlibWrites) {
  TestTempDir dir;
  for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
    const bool xml = format == PlistFormat::Xml;
    SCOPED_TRACE(xml ? "xml" : "binary");
    const std::string path = dir.file(xml ? "theirs.plist" : "theirs.bplist");
    const std::string write = std::string(kPythonSample) + R"(
if fmt == "binary":
    expected["uid"] = plistlib.UID(7)  # plistlib writes references in binary lists only
with open(sys.argv[2], "wb") as f:
    plistlib.dump(expected, f, fmt=plistlib.FMT_XML if fmt == "xml" else plistlib.FMT_BINARY)
)";
    CommandResult py = runCommand({kPython, "-c", write, xml ? "xml" : "binary", path});
    ASSERT_EQ(py.exitStatus, 0) << py.err;
    PlistValue expected = sampleValue(format);
    // Expected as {"CF$UID": 7}, the form the codec gives a UID.
    if (!xml) expected.dict()["uid"] = PlistDict{{"CF$UID", 7}};
    EXPECT_EQ(PlistFile::read(path), expected);
  }
}

TEST(PlistCodecTest, IntegersBeyondSignedRangeAreRefusedNotWrapped) {
  const std::string xml =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><integer>18446744073709551615</integer></plist>";
  // 2^64 - 1 lies above INT64_MAX, so decode must refuse it rather than wrap it to -1.
  EXPECT_THROW(PlistCodec::decode(xml), PlistError);
  // Python writes 2**64 - 1 as a 16-byte integer.
  CommandResult py = runCommand(
      {kPython, "-c", "import plistlib,sys; sys.stdout.write(plistlib.dumps(2**64-1, fmt=plistlib.FMT_BINARY).hex())"});
  ASSERT_EQ(py.exitStatus, 0) << py.err;
  std::string binary;
  // Each pair of hex digits from Python's output becomes one byte.
  for (std::size_t i = 0; i + 1 < py.out.size(); i += 2)
    binary += static_cast<char>(std::stoi(py.out.substr(i, 2), nullptr, 16));
  EXPECT_THROW(PlistCodec::decode(binary), PlistError);
}

TEST(PlistCodecTest, HostileOrDamagedInputGivesAClearError) {
  std::string deepXmlText = "<plist version=\"1.0\">";
  // 200000 open arrays. The XML nesting scan must refuse them before libplist parses recursively.
  for (int i = 0; i < 200000; ++i) deepXmlText += "<array>";
  std::vector<std::string> deepObjects;
  // Object i refers to i + 1 and the last object is an empty array. 200001 objects stay under
  // kMaxObjects, so the depth check is what fails.
  for (std::uint32_t i = 0; i < 200000; ++i) deepObjects.push_back(arrayObject({i + 1}));
  deepObjects.push_back(arrayObject({}));
  // 40 levels, each referring twice to the next: tiny on disk, 2^40 objects once expanded.
  std::vector<std::string> doubling;
  // Each level's expanded count is 1 plus twice the level below, giving 2^(n+1) - 1 at n levels
  // above the leaf. The scan first exceeds kMaxObjects (4194304) at the 22nd level, adding its
  // second child.
  for (std::uint32_t i = 0; i < 40; ++i) doubling.push_back(arrayObject({i + 1, i + 1}));
  doubling.push_back(arrayObject({}));
  const std::string valid = PlistCodec::encode(sampleValue(PlistFormat::Binary), PlistFormat::Binary);

  // messagePart only needs to appear somewhere in what().
  struct Case {
    const char* name;
    std::string bytes;
    const char* messagePart;
  } cases[] = {
      {"empty", "", "empty"},
      {"text", "hello, world", "not a property list"},
      {"garbage", std::string("\x00\x01\xFE\xFF garbage", 12), "not a property list"},
      {"binary magic only", "bplist00", "truncated"},
      {"binary truncated", valid.substr(0, valid.size() / 2), "trailer"},
      {"xml truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><str", "malformed"},
      {"xml mismatched", "<plist version=\"1.0\"><array></dict></plist>", "malformed"},
      {"deep xml", deepXmlText, "nesting"},
      {"deep binary", binaryList(deepObjects), "nesting"},
      {"binary cycle", binaryList({arrayObject({1}), arrayObject({0})}), "cycle"},
      {"binary missing object", binaryList({arrayObject({5})}), "missing object"},
      {"binary doubling", binaryList(doubling), "more objects"},
      {"binary key with NUL",
       binaryList({dictObject(1, 2),
                   std::string("\x53"
                               "a\0b",
                               4),
                   "\x09"}),
       "NUL"},
      {"binary key not a string", binaryList({dictObject(1, 2), "\x10\x05", "\x09"}), "not a string"},
      {"xml key with NUL", "<plist version=\"1.0\"><dict><key>a&#0;b</key><true/></dict></plist>", "malformed"},
      {"oversized", std::string(PlistCodec::kMaxBytes + 1, ' '), "exceed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      PlistCodec::decode(c.bytes);
      // Reached only when decode accepted the input.
      ADD_FAILURE() << "decoded without error";
    } catch (const PlistError& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
    }
  }
}

TEST(PlistCodecTest, DecodingAcceptsTheDepthLimitAndRefusesOneLevelMore) {
  for (int depth : {PlistCodec::kMaxDepth, PlistCodec::kMaxDepth + 1}) {
    SCOPED_TRACE(depth);
    std::string xml = "<plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) xml += "<array>";
    for (int i = 0; i < depth; ++i) xml += "</array>";
    xml += "</plist>";
    std::vector<std::string> objects;
    // depth - 1 arrays each refer to the next, plus an empty array, so the chain holds depth
    // arrays, like nestedArrays(depth).
    for (std::uint32_t i = 1; i < static_cast<std::uint32_t>(depth); ++i) objects.push_back(arrayObject({i}));
    objects.push_back(arrayObject({}));
    for (const std::string& bytes : {xml, binaryList(objects)}) {
      if (depth == PlistCodec::kMaxDepth)
        EXPECT_EQ(PlistCodec::decode(bytes), nestedArrays(depth));
      else
        EXPECT_THROW(PlistCodec::decode(bytes), PlistError);
    }
  }
}

// The nesting scan skips comments and CDATA whole, so tags inside them add no depth. The CDATA
// text comes back as the string itself.
TEST(PlistCodecTest, NestingHiddenInCommentsOrCdataIsNotNesting) {
  std::string tags;
  for (int i = 0; i < 100000; ++i) tags += "<array>";
  EXPECT_EQ(PlistCodec::decode("<plist version=\"1.0\"><!--" + tags + "--><string>x</string></plist>"),
            PlistValue("x"));
  EXPECT_EQ(PlistCodec::decode("<plist version=\"1.0\"><string><![CDATA[" + tags + "]]></string></plist>"),
            PlistValue(tags));
}

// Every prefix is tried, including empty input and prefixes too short for header plus trailer.
TEST(PlistCodecTest, EveryTruncationOfABinaryListIsRefused) {
  const std::string valid = PlistCodec::encode(sampleValue(PlistFormat::Binary), PlistFormat::Binary);
  for (std::size_t length = 0; length < valid.size(); ++length)
    EXPECT_THROW(PlistCodec::decode(std::string_view(valid).substr(0, length)), PlistError) << "length " << length;
}

// Damage may still decode. The test requires no crash, plus at least one refusal per format.
TEST(PlistCodecTest, RandomlyDamagedListsNeverCrash) {
  constexpr int kRounds = 3000;
  std::mt19937 random(20240229);
  for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
    const std::string valid = PlistCodec::encode(sampleValue(format), format);
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::string damaged = valid;
      // Rounds apply 1 to 4 damaged bytes in turn.
      for (int flips = 1 + round % 4; flips > 0; --flips) {
        // XML damage uses the characters that matter to its syntax.
        static const char kXmlBytes[] = "<>/!?-[]&;\"' \0azK";
        // `sizeof - 1` drops the literal's terminating NUL. The explicit \0 inside the array stays
        // a candidate byte.
        damaged[random() % damaged.size()] = format == PlistFormat::Xml ? kXmlBytes[random() % (sizeof kXmlBytes - 1)]
                                                                        : static_cast<char>(random() & 0xFF);
      }
      try {
        PlistCodec::decode(damaged);
      } catch (const PlistError&) {
        ++refused;
      }
    }
    EXPECT_GT(refused, 0);
  }
}
