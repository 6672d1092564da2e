// JSON lines from property-list values: every type, escaping, and bytes that are not UTF-8.

#include "StovaneJsonWriter.h"

#include <gtest/gtest.h>

namespace {

// Each case pairs a value with its exact line. It covers the lowest int64, a whole real gaining
// ".0", infinity as null, empty data as an empty string, a date losing its fraction of a second,
// and dictionary keys coming out sorted although given out of order.
TEST(StovaneJsonWriter, WritesEveryValueType) {
  const struct {
    PlistValue value;
    std::string json;
  } cases[] = {
      {PlistValue(true), "true"},
      {PlistValue(std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {PlistValue(0.25), "0.25"},
      {PlistValue(3.0), "3.0"},
      {PlistValue(std::numeric_limits<double>::infinity()), "null"},
      {PlistValue(PlistData{'M', 'a', 'n', 'y'}), "\"TWFueQ==\""},
      {PlistValue(PlistData{}), "\"\""},
      {PlistValue(PlistDate::fromUnix(1700000000.75)), "\"2023-11-14T22:13:20Z\""},
      {PlistValue(PlistArray{}), "[]"},
      {PlistValue(PlistDict{}), "{}"},
      {PlistValue(PlistDict{{"b", PlistArray{1, "x"}}, {"a", PlistDict{{"c", false}}}}),
       "{\"a\":{\"c\":false},\"b\":[1,\"x\"]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(StovaneJsonWriter::toJson(c.value), c.json);
}

TEST(StovaneJsonWriter, EscapesStringsAndReplacesBytesThatAreNotUtf8) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"a\nb\tc\rd\x01\x1b[2J\x7f", R"("a\nb\tc\rd\u0001\u001b[2J\u007f")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
      {"overlong\xC0\xAF", "\"overlong\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate\xED\xA0\x80", "\"surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(StovaneJsonWriter::toJson(PlistValue(c.text)), c.json) << c.text;
  // Dictionary keys pass through the same escaping as string values.
  EXPECT_EQ(StovaneJsonWriter::toJson(PlistValue(PlistDict{{"k\"ey", 1}})), R"({"k\"ey":1})");
}

}  // namespace
