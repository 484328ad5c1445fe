// Decoding the update feed: exact keys, duplicates, types, size bounds,
// required fields, deltas and earlier packages, the body's bound, the date.
#include "updates/feed.h"

#include <gtest/gtest.h>

#include <string>

namespace nolu::updates {
namespace {

// A complete feed; extra is spliced in after the required keys.
std::string feedWith(const std::string& extra = "") {
  // extra is placed directly before the closing brace, so it has to begin with a comma. Repeating
  // one of these four keys in it makes a duplicate, which DuplicatedKey relies on.
  return R"({"version":"1.1.0","url":"https://example.test/nolu/Nolu-1.1.0.tar.gz",)"
         R"("size":1234,"signature":"c2lnbmF0dXJl")" +
         extra + "}";
}

// The feed also carries a key the decoder does not know, which must not make it fail. The entry in
// "previous" has to be well formed too, although its values are not compared here.
TEST(UpdateFeed, DecodesEveryField) {
  auto feed = decodeFeed(feedWith(
      R"(,"notes":"**Fixes**","date":"2025-03-07T09:05:00Z","unknown":[1,2],)"
      R"("deltas":[{"from":"1.0.0","url":"https://example.test/d1","size":10,"signature":"ZA=="},)"
      R"({"from":"0.9.0","url":"https://example.test/d2","size":20,"signature":"ZQ=="}],)"
      R"("previous":[{"version":"1.0.0","url":"https://example.test/p","size":5,"signature":"cA=="}])"));
  ASSERT_TRUE(feed.ok()) << feed.message();
  EXPECT_EQ(feed->version, "1.1.0");
  EXPECT_EQ(feed->notes, "**Fixes**");
  EXPECT_EQ(feed->date, "2025-03-07T09:05:00Z");
  EXPECT_EQ(feed->full.url, "https://example.test/nolu/Nolu-1.1.0.tar.gz");
  EXPECT_EQ(feed->full.size, 1234);
  EXPECT_EQ(feed->full.signature, "c2lnbmF0dXJl");
  ASSERT_EQ(feed->deltas.size(), 2u);
  EXPECT_EQ(feed->deltas[0].from, "1.0.0");
  EXPECT_EQ(feed->deltas[0].package.url, "https://example.test/d1");
  EXPECT_EQ(feed->deltas[0].package.size, 10);
  EXPECT_EQ(feed->deltas[0].package.signature, "ZA==");
  EXPECT_EQ(feed->deltas[1].from, "0.9.0");
  EXPECT_EQ(feed->deltas[1].package.size, 20);
}

TEST(UpdateFeed, OptionalFieldsMayBeMissing) {
  auto feed = decodeFeed(feedWith());
  ASSERT_TRUE(feed.ok()) << feed.message();
  EXPECT_EQ(feed->notes, "");
  // A missing date stays an empty optional, while missing notes become an empty string.
  EXPECT_FALSE(feed->date.has_value());
  EXPECT_TRUE(feed->deltas.empty());
}

struct BadFeed {
  const char* name;
  std::string body;
  std::string message;
};

// gtest finds this by the type's namespace and prints the case name on failure, instead of the
// whole body, which is over a megabyte in one case.
void PrintTo(const BadFeed& c, std::ostream* os) { *os << c.name; }

class RefusedFeed : public ::testing::TestWithParam<BadFeed> {};

TEST_P(RefusedFeed, FailsWithItsReason) {
  auto feed = decodeFeed(GetParam().body);
  ASSERT_FALSE(feed.ok());
  // Compares the whole message, so the table also fixes which reason is reported for each body.
  EXPECT_EQ(feed.message(), GetParam().message);
}

// These hold no commas, so a case can put them anywhere or leave one out. Being std::string, they
// also let + join the raw literals around them.
const std::string kUrl = R"("url":"https://example.test/p.tar.gz")";
const std::string kSig = R"("signature":"c2ln")";

// Keys match by exact case, so "Version" counts as unknown and the feed lacks its version. An
// empty required text is treated like a missing one. Sizes fail in two ways: 0, -5 and 1073741825
// (one more than 1 GiB) are integers out of range, while 1.5, "12" and a number of 23 digits, too
// big for 64 bits, are not integers at all. Entries of "deltas" and "previous" follow the same
// rules for keys and sizes. In BodyOverOneMiB the notes alone take 1048576 bytes, so the keys
// around them push the body over the bound.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFeed,
    ::testing::Values(
        BadFeed{"KeyWithOtherCase", R"({"Version":"1.1.0",)" + kUrl + R"(,"size":1,)" + kSig + "}",
                "incomplete update feed: version"},
        BadFeed{"UrlWithOtherCase",
                R"({"version":"1.1.0","URL":"https://example.test/p","size":1,)" + kSig + "}",
                "incomplete update feed: url"},
        BadFeed{"DuplicatedKey", feedWith(R"(,"version":"9.9.9")"),
                R"(invalid update feed: key "version" given twice)"},
        BadFeed{
            "DuplicatedKeyInDelta",
            feedWith(R"(,"deltas":[{"from":"1","from":"2","url":"u","size":1,"signature":"s"}])"),
            R"(invalid update feed: key "from" given twice)"},
        BadFeed{"SizeZero", R"({"version":"1.1.0",)" + kUrl + R"(,"size":0,)" + kSig + "}",
                "invalid update feed: size 0 is out of range"},
        BadFeed{"SizeOverOneGiB",
                R"({"version":"1.1.0",)" + kUrl + R"(,"size":1073741825,)" + kSig + "}",
                "invalid update feed: size 1073741825 is out of range"},
        BadFeed{"SizeNegative", R"({"version":"1.1.0",)" + kUrl + R"(,"size":-5,)" + kSig + "}",
                "invalid update feed: size -5 is out of range"},
        BadFeed{"SizeFraction", R"({"version":"1.1.0",)" + kUrl + R"(,"size":1.5,)" + kSig + "}",
                R"(invalid update feed: "size" is not an integer)"},
        BadFeed{"SizeText", R"({"version":"1.1.0",)" + kUrl + R"(,"size":"12",)" + kSig + "}",
                R"(invalid update feed: "size" is not an integer)"},
        BadFeed{
            "SizeHuge",
            R"({"version":"1.1.0",)" + kUrl + R"(,"size":99999999999999999999999,)" + kSig + "}",
            R"(invalid update feed: "size" is not an integer)"},
        BadFeed{"SizeMissing", R"({"version":"1.1.0",)" + kUrl + "," + kSig + "}",
                "incomplete update feed: size"},
        BadFeed{"VersionEmpty", R"({"version":"",)" + kUrl + R"(,"size":1,)" + kSig + "}",
                "incomplete update feed: version"},
        BadFeed{"UrlMissing", R"({"version":"1.1.0","size":1,)" + kSig + "}",
                "incomplete update feed: url"},
        BadFeed{"SignatureEmpty", R"({"version":"1.1.0",)" + kUrl + R"(,"size":1,"signature":""})",
                "incomplete update feed: signature"},
        BadFeed{"VersionNotText", R"({"version":110,)" + kUrl + R"(,"size":1,)" + kSig + "}",
                R"(invalid update feed: "version" is not a text)"},
        BadFeed{"NotesNotText", feedWith(R"(,"notes":["a"])"),
                R"(invalid update feed: "notes" is not a text)"},
        BadFeed{"DeltasNotList", feedWith(R"(,"deltas":{})"),
                R"(invalid update feed: "deltas" is not a list)"},
        BadFeed{"DeltaNotObject", feedWith(R"(,"deltas":["x"])"),
                R"(invalid update feed: an entry of "deltas" is not an object)"},
        BadFeed{"DeltaWithoutFrom", feedWith(R"(,"deltas":[{"url":"u","size":1,"signature":"s"}])"),
                "incomplete update feed: from"},
        BadFeed{"DeltaSizeZero",
                feedWith(R"(,"deltas":[{"from":"1","url":"u","size":0,"signature":"s"}])"),
                "invalid update feed: size 0 is out of range"},
        BadFeed{"PreviousWithoutVersion",
                feedWith(R"(,"previous":[{"url":"u","size":1,"signature":"s"}])"),
                "incomplete update feed: version"},
        BadFeed{"NotAnObject", R"(["version"])", "invalid update feed: not a JSON object"},
        BadFeed{"NotJson", R"({"version":"1.1.0",)", "invalid update feed: not a JSON document"},
        BadFeed{"TrailingText", feedWith() + "x", "invalid update feed: not a JSON document"},
        BadFeed{"BodyOverOneMiB", feedWith(R"(,"notes":")" + std::string(1 << 20, 'n') + "\""),
                "invalid update feed: the feed is larger than 1 MiB"}),
    [](const ::testing::TestParamInfo<BadFeed>& info) { return std::string(info.param.name); });

TEST(UpdateFeed, SizeBoundsThemselvesAreAccepted) {
  // Both ends belong to the valid range: 1, and 1073741824, which is exactly 1 GiB. One step
  // beyond either end is refused in the table above.
  for (const char* size : {"1", "1073741824"}) {
    auto feed =
        decodeFeed(R"({"version":"1.1.0",)" + kUrl + R"(,"size":)" + size + "," + kSig + "}");
    ASSERT_TRUE(feed.ok()) << size << ": " << feed.message();
    // Turns the decoded number back into text, which would show a value that was cut or rounded on
    // the way.
    EXPECT_EQ(std::to_string(feed->full.size), size);
  }
}

TEST(UpdateFeed, BodyOfExactlyOneMiBIsDecoded) {
  const std::string start = R"({"version":"1.1.0","url":"u","size":1,"signature":"s","notes":")";
  // The 2 stands for the closing quote and brace added after the notes, so start, notes and ending
  // together fill the bound exactly.
  const std::size_t notes = kMaxFeedBytes - start.size() - 2;
  const std::string body = start + std::string(notes, 'n') + "\"}";
  // Guards the arithmetic above: if start or the ending changes, the test stops here and does not
  // go on to test the wrong length.
  ASSERT_EQ(body.size(), kMaxFeedBytes);
  auto feed = decodeFeed(body);
  ASSERT_TRUE(feed.ok()) << feed.message();
  EXPECT_EQ(feed->notes.size(), notes);
  // One byte more is refused.
  auto over = decodeFeed(start + std::string(notes + 1, 'n') + "\"}");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.message(), "invalid update feed: the feed is larger than 1 MiB");
}

struct DateCase {
  const char* text;
  bool valid;
};

class FeedDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(FeedDate, KeptOnlyWhenItParses) {
  auto feed = decodeFeed(feedWith(std::string(R"(,"date":")") + GetParam().text + "\""));
  // A date that does not parse must not make the feed fail; it is dropped and the rest of the feed
  // stays usable.
  ASSERT_TRUE(feed.ok()) << feed.message();
  if (GetParam().valid) {
    EXPECT_EQ(feed->date, GetParam().text);
  } else {
    EXPECT_FALSE(feed->date.has_value()) << *feed->date;
  }
}

// The accepted form is that of RFC 3339: date, "T" or "t", time, an optional fraction with at
// least one digit, then "Z" or an offset with a colon. The day is checked against the calendar, so
// 29 February passes for 2024 but not for 2023. Second 60 is accepted as a leap second, hour 24 is
// not, and nothing may follow the zone.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedDate,
    ::testing::Values(
        DateCase{"2025-03-07T09:05:00Z", true}, DateCase{"2025-03-07T09:05:00.123+08:00", true},
        DateCase{"2024-02-29t23:59:60-00:30", true}, DateCase{"2025-03-07", false},
        DateCase{"2025-03-07 09:05:00Z", false}, DateCase{"2025-13-07T09:05:00Z", false},
        DateCase{"2023-02-29T09:05:00Z", false}, DateCase{"2025-03-07T24:05:00Z", false},
        DateCase{"2025-03-07T09:05:00", false}, DateCase{"2025-03-07T09:05:00.Z", false},
        DateCase{"2025-03-07T09:05:00+0800", false}, DateCase{"2025-03-07T09:05:00Zjunk", false},
        DateCase{"yesterday", false}));

}  // namespace
}  // namespace nolu::updates
