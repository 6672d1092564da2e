/*
 * Tests the archive registry built by the fixture, where Square and Group decoders both count
 * their calls in `decoded`, and Group decodes its members through that same registry, so one
 * decode call can run several decoders. The tests cover four paths: a round trip through a file,
 * replacing a stale class tag, refusal cases checked by message fragment and decoder count, and
 * codec limits applied before any decoder runs. A decoder that returns an empty pointer is also
 * checked.
 */
#include "PlistArchive.h"

#include <gtest/gtest.h>

#include "PlistFile.h"
#include "TestSupport.h"

namespace {

struct Shape {
  virtual ~Shape() = default;
  virtual double area() const = 0;
};

struct Square : Shape {
  double side;
  // A missing "side" key yields side 0.
  explicit Square(const PlistValue& v) : side(v.get("side", 0.0).real()) {}
  double area() const override { return side * side; }
};

// Holds other archived shapes, decoded through the same registry.
struct Group : Shape {
  std::vector<std::unique_ptr<Shape>> members;
  // Each member goes back through the registry, so an unknown class inside a Group throws only
  // after the Group decoder has already counted itself.
  Group(const PlistValue& v, const PlistArchive::Registry<Shape>& shapes) {
    for (const PlistValue& m : v.get("members", PlistArray{}).array()) members.push_back(shapes.decode(m));
  }
  double area() const override {
    double sum = 0;
    for (const auto& m : members) sum += m->area();
    return sum;
  }
};

class PlistArchiveTest : public ::testing::Test {
 protected:
  PlistArchiveTest() {
    // Decoders are registered in the constructor, before any test decodes. They capture `this`, so
    // every call bumps the fixture's counter.
    shapes.registerClass("Square", [this](const PlistValue& v) {
      ++decoded;
      return std::make_unique<Square>(v);
    });
    shapes.registerClass("Group", [this](const PlistValue& v) {
      ++decoded;
      return std::make_unique<Group>(v, shapes);
    });
  }
  PlistArchive::Registry<Shape> shapes;
  // Counts decoder calls, nested ones included. The refusal test resets it before each case.
  int decoded = 0;
};

// No format version is passed, so versionOf on the result returns its fallback.
PlistValue square(double side) { return PlistArchive::encode("Square", PlistDict{{"side", side}}); }

}  // namespace

TEST_F(PlistArchiveTest, KnownClassesDecodeThroughAFileWithNestedObjects) {
  TestTempDir dir;
  // Squares of side 2 and 3 give an area of 4 + 9 = 13. The Group is tagged with version 4.
  const PlistValue group = PlistArchive::encode("Group", PlistDict{{"members", PlistArray{square(2), square(3)}}}, 4);
  PlistFile::write(dir.file("group.plist"), group);
  const PlistValue read = PlistFile::read(dir.file("group.plist"));
  EXPECT_EQ(PlistArchive::classOf(read), "Group");
  EXPECT_EQ(PlistArchive::versionOf(read, 1), 4);
  EXPECT_EQ(PlistArchive::versionOf(square(1), 1), 1);
  EXPECT_EQ(shapes.decode(read)->area(), 13.0);
  // Reads the raw file bytes, so the same archive also passes through PlistCodec::decode.
  EXPECT_EQ(shapes.decodeBytes(readTextFile(dir.file("group.plist")))->area(), 13.0);
}

TEST_F(PlistArchiveTest, EncodingReplacesAStaleClassTag) {
  const PlistValue v = PlistArchive::encode("Square", PlistDict{{"$class", "Circle"}, {"side", 1.0}});
  EXPECT_EQ(PlistArchive::classOf(v), "Square");
}

TEST_F(PlistArchiveTest, AnythingButAKnownClassIsRefusedWithoutRunningADecoder) {
  struct Case {
    const char* name;
    PlistValue archived;
    const char* messagePart;
    int decodersRun;
  } cases[] = {
      {"not a dictionary", PlistArray{square(1)}, "found array", 0},
      {"no class", PlistDict{{"side", 1.0}}, "no \"$class\"", 0},
      {"class not a string", PlistDict{{"$class", 7}}, "must be a string, found integer", 0},
      {"unknown class", PlistArchive::encode("SystemCommand", PlistDict{{"argv", "rm -rf /"}}),
       "unknown class \"SystemCommand\"", 0},
      {"control bytes in the name", PlistArchive::encode("Evil\nName\x1b[2J", {}), "\"Evil\\x0aName\\x1b[2J\"", 0},
      {"unknown class inside a known one",
       PlistArchive::encode("Group", PlistDict{{"members", PlistArray{PlistArchive::encode("Other", {})}}}),
       "unknown class \"Other\"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case. In the last case the Group decoder runs once and then "Other" is refused, so
    // 1 is expected.
    decoded = 0;
    try {
      shapes.decode(c.archived);
      // Reached only when decode returned instead of throwing.
      ADD_FAILURE() << "decoded";
    } catch (const PlistError& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
    }
    EXPECT_EQ(decoded, c.decodersRun);
  }
}

TEST_F(PlistArchiveTest, LimitsOfTheCodecApplyToArchivedBytes) {
  std::string xml = "<plist version=\"1.0\"><dict><key>$class</key><string>Group</string><key>members</key>";
  // 100000 open arrays far exceed the codec's depth limit, so decodeBytes throws before any
  // decoder runs.
  for (int i = 0; i < 100000; ++i) xml += "<array>";
  EXPECT_THROW(shapes.decodeBytes(xml), PlistError);
  EXPECT_THROW(shapes.decodeBytes(std::string(PlistCodec::kMaxBytes + 1, ' ')), PlistError);
  EXPECT_EQ(decoded, 0);
}

TEST_F(PlistArchiveTest, ADecoderThatReturnsNothingIsAnError) {
  // Registers a third class after the fixture is built. Its decoder returns an empty pointer,
  // which decode turns into PlistError.
  shapes.registerClass("Nothing", [](const PlistValue&) { return std::unique_ptr<Shape>(); });
  EXPECT_TRUE(shapes.knows("Nothing"));
  EXPECT_THROW(shapes.decode(PlistArchive::encode("Nothing", {})), PlistError);
}
