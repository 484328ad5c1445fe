// Requests to the update host, against a server on 127.0.0.1: the scheme and
// redirect rules, status lines, the feed's bound, package sizes off by one,
// signatures, and a download cancelled from another thread.
#include "updates/fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "fixtures.h"
#include "update_fixtures.h"
#include "updates/install.h"

namespace nolu::updates {
namespace {

namespace fs = std::filesystem;
using testing::CannedResponse;
using testing::LoopbackServer;
using testing::SigningKey;
using testing::TempDir;

// Passed to the direct fetch and download calls, and compared with the header the server received.
const std::string kAgent = "nolu-updater/test Nolu/1.0.0";

struct UrlCase {
  const char* url;
  bool allowed;
};

class UrlPolicy : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlPolicy, HttpsOrLoopbackHttp) {
  const Status s = checkUrl(GetParam().url);
  EXPECT_EQ(s.ok(), GetParam().allowed) << GetParam().url;
  if (!s.ok()) {
    // The message repeats the URL exactly as it was given, not in a normalised form.
    EXPECT_EQ(s.message(),
              std::string("refusing to download ") + GetParam().url + ": updates need HTTPS");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlPolicy,
    ::testing::Values(UrlCase{"https://updates.example.test/nolu/f.json", true},
                      UrlCase{"HTTPS://updates.example.test/f.json", true},
                      UrlCase{"http://localhost:8080/f.json", true},
                      UrlCase{"http://LocalHost/f.json", true},
                      UrlCase{"http://127.0.0.1:9/f.json", true},
                      UrlCase{"http://127.5.6.7/f.json", true},
                      UrlCase{"http://[::1]:8080/f.json", true},
                      UrlCase{"http://updates.example.test/f.json", false},
                      UrlCase{"http://128.0.0.1/f.json", false},
                      UrlCase{"http://localhost.example.test/f.json", false},
                      UrlCase{"http://[::2]/f.json", false}, UrlCase{"ftp://localhost/f", false},
                      UrlCase{"file:///etc/passwd", false}, UrlCase{"https://", false},
                      UrlCase{"not a url", false}, UrlCase{"", false}));

struct HopCase {
  const char* from;
  const char* to;
  bool allowed;
};

class RedirectPolicy : public ::testing::TestWithParam<HopCase> {};

// Takes the address that answered and the one it points to; the pair is printed on failure because
// the cases have no names.
TEST_P(RedirectPolicy, NeverFromHttpsToPublicHttp) {
  EXPECT_EQ(checkRedirect(GetParam().from, GetParam().to).ok(), GetParam().allowed)
      << GetParam().from << " -> " << GetParam().to;
}

// Each expected result is what the target would get from the URL rule on its own. So leaving HTTPS
// for loopback HTTP passes, while plain HTTP to the same public host does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectPolicy,
    ::testing::Values(HopCase{"https://a.test/f", "https://b.test/f", true},
                      HopCase{"https://a.test/f", "http://b.test/f", false},
                      HopCase{"https://a.test/f", "http://a.test/f", false},
                      HopCase{"https://a.test/f", "http://127.0.0.1/f", true},
                      HopCase{"http://127.0.0.1/f", "http://localhost:1/f", true},
                      HopCase{"http://127.0.0.1/f", "http://b.test/f", false},
                      HopCase{"http://127.0.0.1/f", "https://b.test/f", true},
                      HopCase{"https://a.test/f", "ftp://a.test/f", false},
                      HopCase{"https://a.test/f", "file:///etc/passwd", false}));

TEST(UpdateFetch, ReadsBodyAndSendsUserAgent) {
  LoopbackServer server;
  server.serve("/feed.json", testing::ok("hello"));
  CancelToken cancel;
  auto body = fetchText(server.url("/feed.json"), 100, kAgent, cancel);
  ASSERT_TRUE(body.ok()) << body.message();
  EXPECT_EQ(*body, "hello");
  // ASSERT, not EXPECT, because the next line indexes the first request and would read past the
  // end of an empty list.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].userAgent, kAgent);
}

// No server runs here. The exact message shows that the URL was refused by the rule and not by a
// failed lookup or connection.
TEST(UpdateFetch, PublicHttpIsRefusedBeforeConnecting) {
  CancelToken cancel;
  auto body =
      fetchText("http://updates.example.test/nolu/update-linux-amd64.json", 100, kAgent, cancel);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.message(),
            "refusing to download http://updates.example.test/nolu/update-linux-amd64.json: "
            "updates need HTTPS");
}

TEST(UpdateFetch, FollowsLoopbackRedirects) {
  LoopbackServer server;
  server.redirect("/a", server.url("/b"));
  server.redirect("/b", "/c");  // relative, resolved against /b
  server.serve("/c", testing::ok("arrived"));
  CancelToken cancel;
  auto body = fetchText(server.url("/a"), 100, kAgent, cancel);
  ASSERT_TRUE(body.ok()) << body.message();
  EXPECT_EQ(*body, "arrived");
  // One request for each hop, so the third has to be the final path.
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[2].path, "/c");
}

TEST(UpdateFetch, RedirectToPublicHttpIsRefused) {
  LoopbackServer server;
  server.redirect("/a", "http://updates.example.test/f.json");
  CancelToken cancel;
  auto body = fetchText(server.url("/a"), 100, kAgent, cancel);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.message(),
            "refusing to download http://updates.example.test/f.json: updates need HTTPS");
  // Only the first address was asked: the redirect is checked before it is followed. The message
  // names the redirect's target, not the URL the caller passed.
  EXPECT_EQ(server.requests().size(), 1u);
}

// The path redirects to itself, so only a limit on the number of hops can end the request.
TEST(UpdateFetch, RedirectLoopEnds) {
  LoopbackServer server;
  server.redirect("/a", "/a");
  CancelToken cancel;
  auto body = fetchText(server.url("/a"), 100, kAgent, cancel);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.message(), "GET " + server.url("/a") + ": too many redirects");
}

TEST(UpdateFetch, OtherStatusFailsWithItsLine) {
  LoopbackServer server;
  // The lambda is called on the spot, and serve() gets the response it returns: an ordinary one
  // with its status line replaced.
  server.serve("/gone", [] {
    CannedResponse r = testing::ok("gone");
    r.status = 410;
    r.reason = "Gone";
    return r;
  }());
  CancelToken cancel;
  // "/missing" was never registered with the server, which answers such a path with 404.
  for (const char* path : {"/gone", "/missing"}) {
    auto body = fetchText(server.url(path), 100, kAgent, cancel);
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.message(), "GET " + server.url(path) + ": " +
                                  (std::string(path) == "/gone" ? "410 Gone" : "404 Not Found"));
  }
}

TEST(UpdateFetch, BodyOverTheLimitFails) {
  LoopbackServer server;
  // The limit is inclusive: with 100 allowed, a body of 101 bytes fails and one of 100 is returned
  // whole.
  server.serve("/big", testing::ok(std::string(101, 'x')));
  server.serve("/fits", testing::ok(std::string(100, 'x')));
  CancelToken cancel;
  auto big = fetchText(server.url("/big"), 100, kAgent, cancel);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.message(), "GET " + server.url("/big") + ": the response is larger than 100 bytes");
  auto fits = fetchText(server.url("/fits"), 100, kAgent, cancel);
  ASSERT_TRUE(fits.ok()) << fits.message();
  EXPECT_EQ(fits->size(), 100u);
}

// ---- downloads ------------------------------------------------------------

class UpdateDownload : public ::testing::Test {
 protected:
  // Serves body and downloads it as a package of the given size and signature. The three are
  // independent, so a test can make any of them disagree with the others. Calling it again serves
  // the new body under the same path.
  Status download(const std::string& body, std::int64_t size, const std::string& signature,
                  const CancelToken& cancel = {}) {
    server.serve("/p.tar.gz", testing::ok(body));
    // The key goes through decodePublicKey, so every download made here also depends on the base64
    // form that the signer gives.
    auto key = decodePublicKey(signer.publicBase64());
    EXPECT_TRUE(key.ok());
    return downloadPackage(
        {server.url("/p.tar.gz"), size, signature}, *key, target, kAgent, cancel,
        [&](std::int64_t got, std::int64_t total) { reports.emplace_back(got, total); });
  }

  LoopbackServer server;
  SigningKey signer;
  TempDir dir;
  // Built from dir, so dir has to be declared before it. The file does not exist yet, and a
  // download to an existing path fails.
  std::string target = dir / "update.tar.gz";
  // One pair of received and total bytes for each progress call, in the order they came.
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
};

TEST_F(UpdateDownload, WritesTheSignedPackage) {
  const std::string body(200000, 'p');
  const Status s = download(body, 200000, signer.sign(body));
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(testing::readFile(target), body);
  // Exactly 0600: the package is readable and writable by its owner and by nobody else.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(std::int64_t{200000}, std::int64_t{200000}));
  // Progress has to grow strictly, so the same count may not be reported twice. With a single
  // report the loop has nothing to compare.
  for (std::size_t i = 1; i < reports.size(); ++i)
    EXPECT_GT(reports[i].first, reports[i - 1].first);
}

struct SizeCase {
  const char* name;
  std::int64_t bodySize;
  // The size given to downloadPackage, while bodySize is the number of bytes the server really
  // sends.
  std::int64_t announced;
  std::string message;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class DownloadSize : public UpdateDownload, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DownloadSize, MismatchFailsAndLeavesNoFile) {
  const SizeCase& c = GetParam();
  const std::string body(static_cast<std::size_t>(c.bodySize), 'p');
  // The signature is made over the bytes that are really served, so it is valid and the size is
  // the only thing wrong.
  const Status s = download(body, c.announced, signer.sign(body));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), c.message);
  EXPECT_FALSE(fs::exists(target));
}

// A body that is too long is read only one byte past the announced size, enough to prove the
// mismatch. That is why 100000 bytes and 1001 bytes both report "downloaded 1001 bytes, want
// 1000". The last three cases announce a size outside 1 to 1073741824 and get a different message,
// which does not mention any downloaded bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadSize,
    ::testing::Values(SizeCase{"OneByteLonger", 1001, 1000, "downloaded 1001 bytes, want 1000"},
                      SizeCase{"MuchLonger", 100000, 1000, "downloaded 1001 bytes, want 1000"},
                      SizeCase{"OneByteShorter", 999, 1000, "downloaded 999 bytes, want 1000"},
                      SizeCase{"Empty", 0, 1000, "downloaded 0 bytes, want 1000"},
                      SizeCase{"SizeZero", 10, 0, "invalid size 0"},
                      SizeCase{"SizeNegative", 10, -1, "invalid size -1"},
                      SizeCase{"SizeOverOneGiB", 10, 1073741825, "invalid size 1073741825"}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// Differs from OneByteShorter, where the response is complete with 999 bytes and only disagrees
// with the package size. Here the connection ends before the promised length, so the transfer
// itself fails and the message starts with "downloading: ".
TEST_F(UpdateDownload, TransferCutShortIsAReadError) {
  // The response announces 1000 bytes and ends after 999.
  server.serve("/cut", [] {
    CannedResponse r = testing::ok(std::string(999, 'p'));
    r.contentLength = 1000;
    return r;
  }());
  auto key = decodePublicKey(signer.publicBase64());
  ASSERT_TRUE(key.ok());
  CancelToken cancel;
  const Status s =
      downloadPackage({server.url("/cut"), 1000, "c2ln"}, *key, target, kAgent, cancel, {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message().rfind("downloading: ", 0), 0u) << s.message();
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(UpdateDownload, WrongKeyOrBadSignatureFailsAndLeavesNoFile) {
  const std::string body = "package bytes";
  SigningKey other;
  // Three ways to be wrong: the right bytes signed by another key, the right key over other bytes,
  // and text that is not base64. The size is correct each time, and all three give the same
  // message.
  for (const std::string& signature :
       {other.sign(body), signer.sign("other bytes"), std::string("%%% not base64 %%%")}) {
    const Status s = download(body, static_cast<std::int64_t>(body.size()), signature);
    ASSERT_FALSE(s.ok()) << signature;
    EXPECT_EQ(s.message(), "the update is not signed with the app's key");
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(UpdateDownload, ExistingFileIsNotOverwritten) {
  dir.write("update.tar.gz", "mine");
  const Status s = download("abc", 3, signer.sign("abc"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "downloading: 文件已存在");
  // The cleanup after a failed download may remove only a file that the download created itself,
  // never one that was there before.
  EXPECT_EQ(testing::readFile(target), "mine");
}

TEST_F(UpdateDownload, CancelStopsTheTransferAndRemovesTheFile) {
  // The server announces a megabyte and sends it slowly, without end.
  server.serve("/slow", [] {
    CannedResponse r = testing::ok("start");
    r.contentLength = 1000000;
    r.trickle = true;
    return r;
  }());
  auto key = decodePublicKey(signer.publicBase64());
  ASSERT_TRUE(key.ok());
  CancelToken cancel;
  std::promise<void> arrived;
  // Progress is reported repeatedly, but a promise can be set only once; a second set_value would
  // throw. Only the callback uses this flag.
  bool told = false;
  // std::launch::async is needed: a deferred task would not start until get(), and the wait before
  // it would never end.
  auto result = std::async(std::launch::async, [&] {
    return downloadPackage({server.url("/slow"), 1000000, "c2ln"}, *key, target, kAgent, cancel,
                           [&](std::int64_t got, std::int64_t) {
                             if (!told && got > 0) {
                               told = true;
                               arrived.set_value();
                             }
                           });
  });
  // Waits until the first bytes have been reported, so the token is set in the middle of a
  // transfer and not before it starts. The file must already exist at this point, which gives its
  // absence at the end a meaning.
  arrived.get_future().wait();
  EXPECT_TRUE(fs::exists(target));
  cancel.cancel();
  // get() waits for the download to return, so the checks on the folder below cannot run while the
  // other thread is still writing.
  const Status s = result.get();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), kCancelled);
  EXPECT_TRUE(isCancellation(s.error()));
  EXPECT_FALSE(fs::exists(target));
  // The whole folder has to be empty, so a temporary file under another name would be noticed as
  // well.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(UpdateFetch, CancelledBeforeStartMakesNoRequest) {
  LoopbackServer server;
  server.serve("/f", testing::ok("x"));
  CancelToken cancel;
  cancel.cancel();
  auto body = fetchText(server.url("/f"), 100, kAgent, cancel);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.message(), kCancelled);
  // The server would have answered, so an empty list shows that the token is looked at before the
  // request is sent.
  EXPECT_TRUE(server.requests().empty());
}

// ---- checking the feed ----------------------------------------------------

class UpdateCheck : public ::testing::Test {
 protected:
  // The installed version is 1.0.0, and the tests below are measured against it. feedUrl() adds
  // the platform's file name to this base, which gives the path that feed() serves.
  Descriptor descriptor() const { return {"Nolu", "1.0.0", server.url("/nolu"), "key"}; }
  void feed(const std::string& body) {
    server.serve("/nolu/update-linux-amd64.json", testing::ok(body));
  }
  // Only the version varies. The package URL points to another host, but checking reads the feed
  // alone and does not fetch it.
  std::string feedFor(const std::string& version) {
    return R"({"version":")" + version +
           R"(","notes":"Notes","date":"2025-03-07T09:05:00Z","url":"https://u.test/p","size":5,"signature":"c2ln"})";
  }
  LoopbackServer server;
  CancelToken cancel;
};

TEST_F(UpdateCheck, NewerVersionIsOffered) {
  // The leading "v" does not hinder the comparison, and the version is handed on with it, as the
  // feed wrote it.
  feed(feedFor("v1.0.1"));
  auto release = checkFeed(descriptor(), cancel);
  ASSERT_TRUE(release.ok()) << release.message();
  // The result has two layers: ok() says the check worked, and the optional inside says whether
  // there is an update.
  ASSERT_TRUE(release->has_value());
  EXPECT_EQ((*release)->version, "v1.0.1");
  EXPECT_EQ((*release)->notes, "Notes");
  EXPECT_EQ((*release)->date, "2025-03-07T09:05:00Z");
  EXPECT_EQ((*release)->feed.full.url, "https://u.test/p");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/nolu/update-linux-amd64.json");
  EXPECT_EQ(server.requests()[0].userAgent, userAgent(descriptor()));
}

TEST_F(UpdateCheck, SameOrOlderVersionIsNoUpdate) {
  // None of these is newer than 1.0.0. As in semantic versioning, build data after "+" does not
  // count, and a pre-release such as 1.0.0-rc.1 comes before its release. Finding no update is a
  // success with an empty optional, not an error.
  for (const char* version : {"1.0.0", "1.0.0+build5", "v1.0.0", "0.9.9", "1.0.0-rc.1", "1.0"}) {
    feed(feedFor(version));
    auto release = checkFeed(descriptor(), cancel);
    ASSERT_TRUE(release.ok()) << release.message();
    EXPECT_FALSE(release->has_value()) << version;
  }
}

TEST_F(UpdateCheck, ErrorsNameTheStep) {
  feed(R"({"Version":"1.1.0","url":"https://u.test/p","size":5,"signature":"c2ln"})");
  auto incomplete = checkFeed(descriptor(), cancel);
  ASSERT_FALSE(incomplete.ok());
  EXPECT_EQ(incomplete.message(), "checking for updates: incomplete update feed: version");

  // One byte over the bound, 1048577 in all. The download stops it, so the message is that of the
  // request and not the decoder's "larger than 1 MiB".
  feed(std::string(kMaxFeedBytes + 1, ' '));
  auto large = checkFeed(descriptor(), cancel);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.message(), "checking for updates: GET " + feedUrl(descriptor()) +
                                 ": the response is larger than 1048576 bytes");

  Descriptor plain{"Nolu", "1.0.0", "http://updates.example.test/nolu", "key"};
  auto refused = checkFeed(plain, cancel);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(),
            "checking for updates: refusing to download "
            "http://updates.example.test/nolu/update-linux-amd64.json: updates need HTTPS");

  // Comes last because the fixture's token is shared by all calls in this test and stays
  // cancelled. Cancellation is reported bare, without the "checking for updates: " prefix of the
  // other errors.
  cancel.cancel();
  auto cancelled = checkFeed(descriptor(), cancel);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.message(), kCancelled);
}

}  // namespace
}  // namespace nolu::updates
