// The localasset scheme through its response: methods, refusals that all look
// alike, links inside and outside the folder, the size cap, HEAD,
// conditional requests, byte ranges, streaming, a folder swapped for a link
// while requests run, and the Reader's handler following loads and resets.
#include "assets/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "fixtures.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;
using Resolution = ConfinedDir::Resolution;
using testing::TempDir;

// Serves both as the token in request URLs and as the one serveAsset is told to expect; the
// refusal cases vary one side of that pair.
constexpr char kToken[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::time_t kModified = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
constexpr char kModifiedText[] = "Tue, 14 Nov 2023 22:13:20 GMT";
// The cap is inclusive: 20,971,520 bytes are served, and one byte more is refused.
constexpr std::int64_t kCap = 20 * 1024 * 1024;

using Headers = std::vector<std::pair<std::string, std::string>>;

// One response read to its end. hasBody separates a response with no body object from one whose
// body yields zero bytes, which the empty string in body can't show.
struct Answer {
  int status = 0;
  Headers headers;
  bool hasBody = false;
  std::string body;
  bool failed = false;  // the body reported a read error

  // Names are compared exactly and the first match wins. An absent header gives nullopt, so
  // EXPECT_FALSE(a.header(...)) checks absence, not an empty value.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
};

// Reads a whole answer the way the shell sends it, in chunks.
Answer drain(shell::SchemeResponse r, std::size_t chunk = 6000) {
  Answer a;
  a.status = r.status;
  a.headers = r.headers;
  if (r.body) {
    a.hasBody = true;
    std::string buffer(chunk, '\0');
    // A read may fill less than the buffer: a positive count is data, zero is the end, and a
    // negative count is an error. Bytes read before an error stay in the answer, so a test can see
    // how far it got.
    for (;;) {
      const std::int64_t n = r.body->read(buffer.data(), buffer.size());
      if (n < 0) {
        a.failed = true;
        break;
      }
      if (n == 0) break;
      a.body.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // A body that ends normally must deliver just what length() promised. Only a reported error
    // excuses a shorter one.
    EXPECT_TRUE(a.failed || static_cast<std::int64_t>(a.body.size()) == r.body->length());
  }
  return a;
}

// Order matters here: several tests compare the whole header list as a vector, with these three
// first.
const Headers kAlways = {
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", "default-src 'none'; sandbox"},
    {"Cache-Control", "no-store"},
};

// Compares the complete header list and the text, so one extra header, such as a length or a date,
// would already set one refusal apart from another. It does not suit HEAD, whose 404 carries no
// body.
void expectNotFound(const Answer& a, const std::string& what) {
  Headers expected = kAlways;
  expected.emplace_back("Content-Type", "text/plain; charset=utf-8");
  EXPECT_EQ(a.status, 404) << what;
  EXPECT_EQ(a.headers, expected) << what;
  EXPECT_EQ(a.body, "404 page not found\n") << what;
}

// The bytes repeat every 23 positions, so neighbouring offsets differ and a range shifted by one
// is noticed. With seed 'A' they run from 'A' to 'W'; offset 990 holds 'B', as 990 % 23 is 1.
std::string pattern(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

// Sets access and modification time alike, and on the link itself if path is one. A failed ASSERT
// here leaves only this helper; the calling test goes on with the failure recorded.
void setModified(const std::string& path, std::time_t seconds, long nanos = 0) {
  const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// ftruncate extends the new file with zeros without writing them, so files around the cap cost
// little time or disk space.
void makeSparse(const std::string& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// base/
//   outside/secret.png, outside/a.png     never to be served
//   root/                                 the served folder
//     a.png (1000 bytes, fixed time), b.png, IMG.PNG, with space.png,
//     sub/c.png, sub/up.png -> ../a.png, sub/out.png -> ../../outside/secret.png
//     link-in.png -> sub/c.png, link-up.png -> ../outside/secret.png,
//     link-abs.png -> <base>/outside/secret.png, subin -> sub, sublink -> ../outside,
//     notes.md, pic.bmp, dir.png/, fifo.png, exact.png (20 MiB), over.png (20 MiB + 1),
//     empty.png, one of each served type
class AssetTree {
 public:
  AssetTree() {
    dir.write("outside/secret.png", kSecret);
    dir.write("outside/a.png", kSecret);
    a = pattern(1000, 'A');
    dir.write("root/a.png", a);
    // The extra half second is deliberate. HTTP dates hold whole seconds, so a comparison that
    // kept the fraction would find the file newer than its own Last-Modified and answer 200 where
    // 304 is expected.
    setModified(dir / "root/a.png", kModified, 500000000);
    dir.write("root/b.png", "bbb");
    dir.write("root/IMG.PNG", "upper");
    dir.write("root/with space.png", "spaced");
    dir.write("root/sub/c.png", "ccc");
    link("../a.png", "sub/up.png");
    link("../../outside/secret.png", "sub/out.png");
    link("sub/c.png", "link-in.png");
    link("../outside/secret.png", "link-up.png");
    // The target is an absolute path, unlike those of the other links. It is refused even when the
    // served folder is "/", where the path would lie beneath it.
    link(dir / "outside/secret.png", "link-abs.png");
    link("sub", "subin");
    link("../outside", "sublink");
    dir.write("root/notes.md", "# md");
    dir.write("root/pic.bmp", "BM");
    // The name passes the check on the extension, so only a look at what kind of entry it is can
    // refuse it. The same goes for the pipe below, where a plain blocking open for reading would
    // also hang until a writer came.
    fs::create_directories(dir / "root/dir.png");
    ::mkfifo((dir / "root/fifo.png").c_str(), 0644);
    makeSparse(dir / "root/exact.png", kCap);
    makeSparse(dir / "root/over.png", kCap + 1);
    dir.write("root/empty.png", "");
    for (const char* name :
         {"t.jpg", "t.jpeg", "t.gif", "t.webp", "t.svg", "t.avif", "t.ico", "t.png"}) {
      dir.write(std::string("root/") + name, name);
    }
  }

  std::string root() const { return dir / "root"; }

  static constexpr char kSecret[] = "SECRET-BYTES-FROM-OUTSIDE";
  TempDir dir;
  std::string a;

 private:
  // The target is stored as written and resolved from the link's own directory, not from root:
  // "../a.png" in sub/up.png leads to root/a.png, while "../outside/secret.png" in link-up.png
  // leaves the folder.
  void link(const std::string& target, const std::string& name) {
    EXPECT_EQ(::symlink(target.c_str(), (dir / ("root/" + name)).c_str()), 0) << name;
  }
};

// rest goes into the URL untouched. Callers escape it themselves, which is what lets the tests
// send malformed escapes and raw dot segments.
shell::SchemeRequest request(const std::string& rest, std::string method = "GET",
                             Headers headers = {}) {
  shell::SchemeRequest r;
  r.method = std::move(method);
  r.url = std::string("localasset://localhost/") + kToken + "/" + rest;
  r.headers = std::move(headers);
  return r;
}

// Each TEST_P below runs once with Resolution::kernel and once with Resolution::walk, so the two
// ways of resolving a path are held to the same answers.
class AssetTest : public ::testing::TestWithParam<Resolution> {
 protected:
  Answer get(const std::string& rest, Headers headers = {}, std::string method = "GET") {
    return drain(serveAsset(request(rest, std::move(method), std::move(headers)), tree.root(),
                            kToken, GetParam()));
  }
  // Takes a finished request, for cases that need a URL of their own or a different expected
  // token; get() covers paths under kToken.
  Answer send(const shell::SchemeRequest& r, const std::string& token = kToken) {
    return drain(serveAsset(r, tree.root(), token, GetParam()));
  }

  AssetTree tree;
};

TEST_P(AssetTest, OnlyGetAndHeadAreAnswered) {
  // Methods are case-sensitive, so "get" and "head" are refused like any unknown one.
  for (const char* method : {"POST", "get", "PUT", "DELETE", "OPTIONS", "head", ""}) {
    const Answer a = get("a.png", {}, method);
    EXPECT_EQ(a.status, 405) << method;
    // The whole list is compared: a 405 carries the standing headers and nothing else, not even a
    // content type.
    EXPECT_EQ(a.headers, kAlways) << method;
    EXPECT_FALSE(a.hasBody) << method;
  }
}

TEST_P(AssetTest, WithoutATokenNothingIsServed) {
  for (const char* rest : {"a.png", "", "b.png"}) {
    expectNotFound(drain(serveAsset(request(rest), tree.root(), "", GetParam())), rest);
  }
  expectNotFound(drain(serveAsset(request("a.png"), "", "", GetParam())), "no folder");
}

TEST_P(AssetTest, EveryRefusalLooksTheSame) {
  // An absolute path to a file that exists. The "escaped absolute" case drops its leading slash
  // and puts %2F there, so decoding gives the absolute path back.
  const std::string outside = tree.dir / "outside/secret.png";
  // An entry is normally a path under the token; one that starts with "localasset:" replaces the
  // whole URL, for cases about the token itself. Many targets do exist, such as the secret behind
  // the links or notes.md, so their 404 comes from a rule and not from a missing file.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"prefix alone", std::string("localasset://localhost/") + kToken + "/"},
      {"token without slash", std::string("localasset://localhost/") + kToken},
      {"another token", "localasset://localhost/ZYXWVUTSRQPONMLKJIHGFEDCBA/a.png"},
      {"token with more characters", std::string("localasset://localhost/") + kToken + "X/a.png"},
      {"token not first", std::string("localasset://localhost/x/") + kToken + "/a.png"},
      {"markdown", "notes.md"},
      {"bmp", "pic.bmp"},
      {"no extension", "sub"},
      {"trailing slash", "a.png/"},
      {"parent", "../outside/secret.png"},
      {"escaped parent", "%2e%2e/outside/secret.png"},
      {"escaped upper parent", "%2E%2E/outside/secret.png"},
      {"escaped slashes", "..%2Foutside%2Fsecret.png"},
      {"climbing from below", "sub/../../outside/secret.png"},
      {"escaped climbing", "sub/%2e%2e/%2e%2e/outside/secret.png"},
      {"parent alone", ".."},
      {"backslashes", "..\\outside\\secret.png"},
      {"escaped backslashes", "..%5Coutside%5Csecret.png"},
      {"absolute", "/" + outside},
      {"escaped absolute", "%2F" + outside.substr(1)},
      {"link out", "link-up.png"},
      {"absolute link", "link-abs.png"},
      {"link out from below", "sub/out.png"},
      {"linked parent directory", "sublink/secret.png"},
      {"directory named png", "dir.png"},
      {"named pipe", "fifo.png"},
      {"missing", "missing.png"},
      {"over the cap", "over.png"},
      {"malformed escape", "%zz.png"},
      {"truncated escape", "a.png%2"},
      {"escaped nul", "a%00.png"},
  };
  for (const auto& [name, rest] : cases) {
    shell::SchemeRequest r = request(rest);
    // rfind with position 0 can match only at the start, so it acts as a prefix test.
    if (rest.rfind("localasset:", 0) == 0) r.url = rest;
    const Answer got = send(r);
    expectNotFound(got, name);
    EXPECT_EQ(got.body.find("SECRET"), std::string::npos) << name;
  }
}

TEST_P(AssetTest, ServesImagesInsideTheFolder) {
  struct Case {
    const char* name;
    std::string rest;
    std::string body;
    const char* type;
  };
  // "missing/../b.png" works although missing does not exist, because dot segments are removed
  // from the text before the disk is touched. The query is cut off first, so the ../ inside it
  // never counts as part of the path. The t.* files hold their own names, which shows that the
  // right one was read.
  const std::vector<Case> cases = {
      {"plain", "a.png", tree.a, "image/png"},
      {"upper-case extension", "IMG.PNG", "upper", "image/png"},
      {"escaped space", "with%20space.png", "spaced", "image/png"},
      {"query and fragment ignored", "b.png?x=1&y=../../z#frag", "bbb", "image/png"},
      {"lexical parent inside", "missing/../b.png", "bbb", "image/png"},
      {"dot segments", "./sub/./c.png", "ccc", "image/png"},
      {"link inside", "link-in.png", "ccc", "image/png"},
      {"linked directory inside", "subin/c.png", "ccc", "image/png"},
      {"link climbing inside", "sub/up.png", tree.a, "image/png"},
      {"jpg", "t.jpg", "t.jpg", "image/jpeg"},
      {"jpeg", "t.jpeg", "t.jpeg", "image/jpeg"},
      {"gif", "t.gif", "t.gif", "image/gif"},
      {"webp", "t.webp", "t.webp", "image/webp"},
      {"svg", "t.svg", "t.svg", "image/svg+xml"},
      {"avif", "t.avif", "t.avif", "image/avif"},
      {"ico", "t.ico", "t.ico", "image/x-icon"},
      {"empty", "empty.png", "", "image/png"},
  };
  for (const auto& c : cases) {
    const Answer a = get(c.rest);
    EXPECT_EQ(a.status, 200) << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
    EXPECT_EQ(a.header("Content-Type"), c.type) << c.name;
    EXPECT_EQ(a.header("Content-Length"), std::to_string(c.body.size())) << c.name;
    EXPECT_EQ(a.header("Accept-Ranges"), "bytes") << c.name;
    // Only a.png has a fixed time, so for the others the date is just required to be there; its
    // value is checked below.
    EXPECT_TRUE(a.header("Last-Modified").has_value()) << c.name;
    for (const auto& h : kAlways) EXPECT_EQ(a.header(h.first), h.second) << c.name;
  }
  const Answer a = get("a.png");
  // Fixes the full list in order. It holds no ETag, which is why no quoted tag can match in the
  // conditional tests.
  const Headers expected = {kAlways[0],
                            kAlways[1],
                            kAlways[2],
                            {"Content-Type", "image/png"},
                            {"Last-Modified", kModifiedText},
                            {"Accept-Ranges", "bytes"},
                            {"Content-Length", "1000"}};
  EXPECT_EQ(a.headers, expected);
}

TEST_P(AssetTest, AFileOfExactlyTwentyMebibytesIsServed) {
  // HEAD checks the announced length without moving data; the GET after it checks that the last
  // allowed byte really arrives.
  const Answer a = get("exact.png", {}, "HEAD");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Length"), std::to_string(kCap));
  const Answer whole = get("exact.png");
  EXPECT_EQ(static_cast<std::int64_t>(whole.body.size()), kCap);
  EXPECT_FALSE(whole.failed);
}

TEST_P(AssetTest, HeadGivesTheHeadersWithoutABody) {
  const Answer a = get("a.png", {}, "HEAD");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Length"), "1000");
  EXPECT_EQ(a.header("Content-Type"), "image/png");
  EXPECT_FALSE(a.hasBody);
  // A 404 to HEAD has no body either, so expectNotFound, which wants the text, can't be used here.
  const Answer missing = get("missing.png", {}, "HEAD");
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.hasBody);
}

struct Conditional {
  const char* name;
  Headers headers;
  int status;
  const char* method = "GET";
};

TEST_P(AssetTest, ConditionalRequestsFollowTheModificationTime) {
  // One second on either side of the file's time, the smallest step an HTTP date can express.
  const std::string older = "Tue, 14 Nov 2023 22:13:19 GMT";
  const std::string newer = "Tue, 14 Nov 2023 22:13:21 GMT";
  // A date that can't be parsed is ignored, which gives 200 and not an error. The file has no tag,
  // so a quoted one never matches: If-None-Match then lets the file through while If-Match fails
  // with 412. "*" matches because the file exists, giving 304 for the former and 200 for the
  // latter.
  const std::vector<Conditional> cases = {
      {"modified since the same second", {{"If-Modified-Since", kModifiedText}}, 304},
      {"head too", {{"If-Modified-Since", kModifiedText}}, 304, "HEAD"},
      {"modified since a later time", {{"If-Modified-Since", newer}}, 304},
      {"modified since an earlier time", {{"If-Modified-Since", older}}, 200},
      {"rfc 850 date", {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
      {"asctime date", {{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304},
      {"not a date", {{"If-Modified-Since", "yesterday"}}, 200},
      {"a date with the wrong zone", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 UTC"}}, 200},
      {"header names in any case", {{"if-modified-since", kModifiedText}}, 304},
      {"none match star", {{"If-None-Match", "*"}}, 304},
      {"none match a tag", {{"If-None-Match", "\"abc\""}}, 200},
      // If-None-Match present: If-Modified-Since is not looked at.
      {"none match a tag outranks the date",
       {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kModifiedText}},
       200},
      {"match a tag", {{"If-Match", "\"abc\""}}, 412},
      {"match a weak tag", {{"If-Match", "W/\"abc\""}}, 412},
      {"match star", {{"If-Match", "*"}}, 200},
      {"unmodified since an earlier time", {{"If-Unmodified-Since", older}}, 412},
      {"unmodified since the same second", {{"If-Unmodified-Since", kModifiedText}}, 200},
      {"unmodified since garbage", {{"If-Unmodified-Since", "garbage"}}, 200},
      // If-Match present: If-Unmodified-Since is not looked at.
      {"match star outranks the date", {{"If-Match", "*"}, {"If-Unmodified-Since", older}}, 200},
      // A failed precondition wins over not-modified.
      {"412 before 304", {{"If-Match", "\"x\""}, {"If-None-Match", "*"}}, 412},
      {"unmodified before none match",
       {{"If-Unmodified-Since", older}, {"If-None-Match", "*"}},
       412},
  };
  for (const auto& c : cases) {
    const Answer a = get("a.png", c.headers, c.method);
    EXPECT_EQ(a.status, c.status) << c.name;
    for (const auto& h : kAlways) EXPECT_EQ(a.header(h.first), h.second) << c.name;
    // A 304 keeps the date the client compares with but drops the type and length, as there is no
    // content for them to describe.
    if (c.status == 304) {
      EXPECT_FALSE(a.hasBody) << c.name;
      EXPECT_EQ(a.header("Last-Modified"), kModifiedText) << c.name;
      EXPECT_FALSE(a.header("Content-Type")) << c.name;
      EXPECT_FALSE(a.header("Content-Length")) << c.name;
    }
    if (c.status == 412) {
      EXPECT_FALSE(a.hasBody) << c.name;
    }
  }
}

TEST_P(AssetTest, AFileStampedWithTheEpochHasNoDateToCompare) {
  // Time 0 counts as "no known time". Compared as a real date, it would lie before the one sent
  // and give 304; the file is sent whole instead, without Last-Modified.
  setModified(tree.root() + "/b.png", 0);
  const Answer a = get("b.png", {{"If-Modified-Since", kModifiedText}});
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.header("Last-Modified"));
}

// start and length are read only when status is 206; the 200 cases leave them at zero and expect
// the whole file.
struct RangeCase {
  const char* name;
  Headers headers;
  int status;
  std::int64_t start = 0;  // for 206 with one range
  std::int64_t length = 0;
};

TEST_P(AssetTest, SingleRanges) {
  const std::string older = "Tue, 14 Nov 2023 22:13:19 GMT";
  // Offsets are clamped to the 1000 bytes: -10 starts at 990, -5000 covers everything, and
  // 995-2000 ends at 999 and gives 5 bytes. An end too large for 64 bits is clamped too, not
  // rejected. In "2000-3000, 1-2" the first range drops out and the one left is answered as a
  // plain single range. Two ranges of 1000 bytes add up to more than the file, so the whole file
  // is sent. Malformed ranges and other units are ignored.
  const std::vector<RangeCase> cases = {
      {"first ten", {{"Range", "bytes=0-9"}}, 206, 0, 10},
      {"suffix", {{"Range", "bytes=-10"}}, 206, 990, 10},
      {"suffix longer than the file", {{"Range", "bytes=-5000"}}, 206, 0, 1000},
      {"open end", {{"Range", "bytes=990-"}}, 206, 990, 10},
      {"end past the file", {{"Range", "bytes=995-2000"}}, 206, 995, 5},
      {"spaces around", {{"Range", "bytes= 5-6 "}}, 206, 5, 2},
      {"unit in any case", {{"Range", "Bytes=0-0"}}, 206, 0, 1},
      {"one satisfiable among others", {{"Range", "bytes=2000-3000, 1-2"}}, 206, 1, 2},
      {"if-range with the same date",
       {{"Range", "bytes=0-9"}, {"If-Range", kModifiedText}},
       206,
       0,
       10},
      {"if-range with another date", {{"Range", "bytes=0-9"}, {"If-Range", older}}, 200},
      {"if-range with a tag", {{"Range", "bytes=0-9"}, {"If-Range", "\"abc\""}}, 200},
      {"if-range with garbage", {{"Range", "bytes=0-9"}, {"If-Range", "soon"}}, 200},
      {"another unit", {{"Range", "items=0-9"}}, 200},
      {"backwards", {{"Range", "bytes=9-0"}}, 200},
      {"not numbers", {{"Range", "bytes=a-b"}}, 200},
      {"negative", {{"Range", "bytes=--5"}}, 200},
      {"no dash", {{"Range", "bytes=5"}}, 200},
      {"overlapping past the size", {{"Range", "bytes=0-999,0-999"}}, 200},
      {"huge numbers", {{"Range", "bytes=0-99999999999999999999999"}}, 206, 0, 1000},
  };
  for (const auto& c : cases) {
    const Answer a = get("a.png", c.headers);
    EXPECT_EQ(a.status, c.status) << c.name;
    if (c.status == 206) {
      EXPECT_EQ(a.body, tree.a.substr(static_cast<std::size_t>(c.start),
                                      static_cast<std::size_t>(c.length)))
          << c.name;
      // The last position is inclusive, hence the minus one: start 990 with length 10 reads "bytes
      // 990-999/1000".
      EXPECT_EQ(a.header("Content-Range"), "bytes " + std::to_string(c.start) + "-" +
                                               std::to_string(c.start + c.length - 1) + "/1000")
          << c.name;
      EXPECT_EQ(a.header("Content-Length"), std::to_string(c.length)) << c.name;
      EXPECT_EQ(a.header("Content-Type"), "image/png") << c.name;
    } else {
      EXPECT_EQ(a.body, tree.a) << c.name;
      EXPECT_FALSE(a.header("Content-Range")) << c.name;
    }
  }
}

TEST_P(AssetTest, UnsatisfiableRanges) {
  // These are well formed but reach no byte, unlike the malformed ones above that are ignored. The
  // last byte is at 999, so 1000 is already past the end, and -0 asks for the final zero bytes.
  for (const char* range : {"bytes=1000-", "bytes=5000-6000", "bytes=-0", "bytes=1000-1001, -0"}) {
    const Answer a = get("a.png", {{"Range", range}});
    EXPECT_EQ(a.status, 416) << range;
    EXPECT_EQ(a.header("Content-Range"), "bytes */1000") << range;
    // The error text is left open; it just must not begin to send the file.
    EXPECT_EQ(a.body.find(tree.a.substr(0, 20)), std::string::npos) << range;
    for (const auto& h : kAlways) EXPECT_EQ(a.header(h.first), h.second) << range;
  }
  // An empty file has no range to give; the whole (empty) file is sent.
  const Answer empty = get("empty.png", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("Content-Length"), "0");
}

TEST_P(AssetTest, RangesAreForGetOnly) {
  // The Range header is ignored for HEAD, so the length is that of the whole file and not 10.
  const Answer a = get("a.png", {{"Range", "bytes=0-9"}}, "HEAD");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Length"), "1000");
  EXPECT_FALSE(a.hasBody);
}

TEST_P(AssetTest, SeveralRangesMakeAMultipartBody) {
  // The spacing is uneven on purpose. The ranges ask for 2, 5 and 3 bytes, far less than the file
  // in total, so they are not replaced by the whole file.
  const Answer a = get("a.png", {{"Range", "bytes=0-1, 10-14,-3"}});
  ASSERT_EQ(a.status, 206);
  const auto type = a.header("Content-Type");
  ASSERT_TRUE(type);
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type->rfind(prefix, 0), 0u) << *type;
  // The boundary is taken from the answer, as the expected body can only be built around the one
  // actually used.
  const std::string boundary = type->substr(prefix.size());
  EXPECT_GE(boundary.size(), 30u);
  // The line break before a delimiter belongs to the delimiter, so the first part has none. Each
  // part names the image type and its own range; -3 has become 997-999 by then.
  const auto part = [&](const char* range, const std::string& bytes, bool first) {
    return std::string(first ? "" : "\r\n") + "--" + boundary + "\r\nContent-Range: bytes " +
           range + "/1000\r\nContent-Type: image/png\r\n\r\n" + bytes;
  };
  const std::string expected =
      part("0-1", tree.a.substr(0, 2), true) + part("10-14", tree.a.substr(10, 5), false) +
      part("997-999", tree.a.substr(997), false) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(a.body, expected);
  // The length counts the delimiters and part headers as well as the ten image bytes.
  EXPECT_EQ(a.header("Content-Length"), std::to_string(expected.size()));
  EXPECT_FALSE(a.header("Content-Range"));
}

TEST_P(AssetTest, TheFileIsReadWhileItIsSent) {
  const std::string path = tree.root() + "/big.png";
  // Far larger than one 4096-byte read, so offset 299000 is reached only late in the drain.
  tree.dir.write("root/big.png", std::string(300000, 'x'));
  auto response = serveAsset(request("big.png"), tree.root(), kToken, GetParam());
  ASSERT_EQ(response.status, 200);
  // Bytes changed in place after the answer began are the ones sent.
  {
    // Opened without O_TRUNC, so the same file is changed in place. The write has to fall between
    // serveAsset and drain: a body loaded in advance would still give "xxxx".
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "yyyy", 4, 299000), 4);
    ::close(fd);
  }
  const Answer a = drain(std::move(response), 4096);
  ASSERT_EQ(a.body.size(), 300000u);
  EXPECT_EQ(a.body.substr(299000, 4), "yyyy");

  // A file cut short while it is sent ends that answer with an error.
  auto cut = serveAsset(request("big.png"), tree.root(), kToken, GetParam());
  // The answer has already announced 300000 bytes when the file shrinks, so it can no longer be
  // completed.
  ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
  const Answer broken = drain(std::move(cut), 4096);
  // A plain end of data would pass for a complete image; the error is what tells the shell that
  // the body is short.
  EXPECT_TRUE(broken.failed);
  EXPECT_LE(broken.body.size(), 1000u);
}

TEST_P(AssetTest, AFolderThatIsALinkNowIsRefused) {
  // The served folder was stored with its links resolved; a link in its
  // place means it was swapped since.
  const std::string linked = tree.dir / "linked";
  // Here the last component of the folder's path is the link; in the next case it is a directory
  // above it. Both paths lead to the real a.png, so the link alone causes the refusal.
  fs::create_directory_symlink(tree.root(), linked);
  expectNotFound(drain(serveAsset(request("a.png"), linked, kToken, GetParam())),
                 "folder is a link");
  fs::create_directory_symlink(tree.dir.path(), tree.dir / "base");
  expectNotFound(drain(serveAsset(request("a.png"), tree.dir / "base/root", kToken, GetParam())),
                 "parent of the folder is a link");
  expectNotFound(drain(serveAsset(request("a.png"), "relative/root", kToken, GetParam())),
                 "relative folder");
}

TEST_P(AssetTest, TheFileSystemRootCanBeTheFolder) {
  // The token is followed by a slash already, so the leading one of root() is cut: a folder
  // /x/root gives the request path x/root/a.png, looked up beneath "/".
  const Answer a =
      drain(serveAsset(request(tree.root().substr(1) + "/a.png"), "/", kToken, GetParam()));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, tree.a);
  // A relative link stays beneath "/" wherever it leads; an absolute one is
  // refused all the same.
  EXPECT_EQ(
      drain(serveAsset(request(tree.root().substr(1) + "/link-up.png"), "/", kToken, GetParam()))
          .status,
      200);
  expectNotFound(
      drain(serveAsset(request(tree.root().substr(1) + "/link-abs.png"), "/", kToken, GetParam())),
      "absolute link under /");
}

// The last argument gives the runs readable names, so a failure shows which resolution it belongs
// to.
INSTANTIATE_TEST_SUITE_P(Resolutions, AssetTest,
                         ::testing::Values(Resolution::kernel, Resolution::walk),
                         [](const auto& info) {
                           return info.param == Resolution::kernel ? "kernel" : "walk";
                         });

TEST(AssetHttpDate, ParsesTheThreeFormsAndFormatsTheFirst) {
  EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // The two-digit year 94 is read as 1994; the conditional cases above need 23 to mean 2023.
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  // This form pads a one-digit day with a space, so the double space is required; the version with
  // a single space is among the bad ones below.
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
  // Parsing is strict. The entries fail for a missing zone, a day February lacks, hour 24, an
  // unpadded day, a trailing space, a missing padding space and a lower-case month.
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 6 Nov 1994 08:49:37 GMT",
                          "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun Nov 6 08:49:37 1994",
                          "Sun, 06 nov 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(parseHttpDate(bad)) << bad;
  }
}

TEST(AssetMediaType, LooksOnlyAtTheLastSegmentsExtension) {
  // The dot in the directory b.c is ignored and case does not matter. An empty result means the
  // type is not served, as for "a.png/b", whose last segment has no extension. A name that is all
  // extension, like ".png", still counts.
  EXPECT_EQ(assetMediaType("a/b.c/IMG.JpEg"), "image/jpeg");
  EXPECT_EQ(assetMediaType("a.png/b"), "");
  EXPECT_EQ(assetMediaType(".png"), "image/png");
  EXPECT_EQ(assetMediaType("a.png.md"), "");
  EXPECT_EQ(assetMediaType("a.PnG"), "image/png");
  EXPECT_EQ(assetMediaType("a.bmp"), "");
}

// ---- a folder swapped for a link while requests run -------------------------

// The served path flips between the real folder and a link to a folder of
// secrets with the same names, as fast as it can, while requests run. An
// answer may be the real image or not found, never a secret.
class ConcurrencyAssetSwapTest : public ::testing::TestWithParam<Resolution> {};

TEST_P(ConcurrencyAssetSwapTest, NeverServesWhatTheLinkLeadsTo) {
  TempDir dir;
  dir.write("real/a.png", "INSIDE");
  dir.write("evil/a.png", "SECRET");
  const std::string served = dir / "served";
  // The real folder is in place before the swapper starts, so its first rename has something to
  // move.
  fs::rename(dir / "real", served);

  std::atomic<bool> stop{false};
  // One round parks the real folder, renames a prepared link over the free name, then removes the
  // link and puts the folder back. Between these steps the name briefly does not exist, so not
  // found is a proper answer. The results of the calls are not checked.
  std::thread swapper([&] {
    const std::string parked = dir / "parked";
    const std::string link = dir / "link";
    while (!stop.load()) {
      ::rename(served.c_str(), parked.c_str());
      ::symlink((dir / "evil").c_str(), link.c_str());
      ::rename(link.c_str(), served.c_str());
      std::this_thread::yield();
      ::unlink(served.c_str());
      ::rename(parked.c_str(), served.c_str());
      std::this_thread::yield();
    }
  });
  int inside = 0;
  int refused = 0;
  // The first wrong answer is kept here and the loop left, without a fatal assertion: returning
  // while swapper is still joinable would end the whole program. A status of 0 means none was
  // seen.
  Answer wrong;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    Answer a = drain(serveAsset(request("a.png"), served, kToken, GetParam()));
    if (a.status == 200 && a.body == "INSIDE") {
      ++inside;
    } else if (a.status == 404) {
      ++refused;
    } else {
      wrong = std::move(a);
      break;
    }
  }
  // The flag must be set before the join, or the swapper would never stop; the join in turn must
  // come before dir is removed, as the thread still renames inside it.
  stop = true;
  swapper.join();
  EXPECT_EQ(wrong.status, 0) << "answered " << wrong.status << " with " << wrong.body;
  // The counts depend on scheduling, so they are printed and not asserted.
  std::printf("[ figures ] %d served, %d refused while the folder was swapped\n", inside, refused);
}

INSTANTIATE_TEST_SUITE_P(ConcurrencyResolutions, ConcurrencyAssetSwapTest,
                         ::testing::Values(Resolution::kernel, Resolution::walk),
                         [](const auto& info) {
                           return info.param == Resolution::kernel ? "kernel" : "walk";
                         });

// ---- the Reader's handler ----------------------------------------------------

class ReaderAssetTest : public testing::AppFixture {
 protected:
  // Goes through the handler registered with the shell, so folder and token come from the Reader's
  // current state and not from arguments, as they do in the tests above.
  Answer fetch(const std::string& url, std::string method = "GET") {
    const shell::SchemeHandler* handler = shell.scheme("localasset");
    EXPECT_NE(handler, nullptr);
    // A fatal assertion can't be used in a function that returns a value, so the null check is
    // repeated; the default Answer has status 0, which matches no expected result.
    if (!handler) return {};
    shell::SchemeRequest r;
    r.method = std::move(method);
    r.url = url;
    return drain((*handler)(r));
  }
};

TEST_F(ReaderAssetTest, ServesTheCurrentDocumentsFolderUnderItsToken) {
  const std::string doc = dir.write("docs/notes.md", "![](img/a.png) ![](../b.png)\n");
  dir.write("docs/img/a.png", "AAA");
  dir.write("b.png", "BBB");
  // The token has a plausible form, but with no document loaded there is no folder for it to open.
  expectNotFound(fetch("localasset://localhost/ABCDEFGHIJKLMNOPQRSTUVWXYZ/img/a.png"),
                 "before any document");

  auto opened = reader().openPath(doc);
  ASSERT_TRUE(opened.ok() && opened.value());
  const std::string base = opened.value()->AssetBase;
  const std::string token = opened.value()->RecoveryKey;
  // The document's RecoveryKey is also the token in its asset URLs.
  EXPECT_EQ(base, "localasset://localhost/" + token + "/");
  EXPECT_EQ(fetch(base + "img/a.png").body, "AAA");
  // The page resolves ../b.png against the base to the scheme's root, which
  // carries no token.
  expectNotFound(fetch("localasset://localhost/b.png"), "above the base");
  // The dot segments are still in this URL, so it keeps the token and must be refused as a path
  // leaving the folder, not for lack of a token.
  expectNotFound(fetch(base + "../b.png"), "above the folder");

  // A new load makes a new token; the old URLs stop resolving.
  auto again = reader().openPath(doc);
  ASSERT_TRUE(again.ok() && again.value());
  // The document, folder and file are unchanged; only the new token makes the old URL fail.
  expectNotFound(fetch(base + "img/a.png"), "stale token");
  EXPECT_EQ(fetch(again.value()->AssetBase + "img/a.png").body, "AAA");

  ASSERT_TRUE(reader().Reset(""));
  expectNotFound(fetch(again.value()->AssetBase + "img/a.png"), "after reset");
}

TEST_F(ReaderAssetTest, AWiderRootServesTheSiblingFolder) {
  const std::string doc = dir.write("docs/notes.md", "x");
  dir.write("b.png", "BBB");
  auto opened = reader().openPath(doc);
  ASSERT_TRUE(opened.ok() && opened.value());
  const std::string token = opened.value()->RecoveryKey;
  expectNotFound(fetch("localasset://localhost/" + token + "/b.png"), "outside the default root");

  // Queues the folder that the open dialog will return, so it must come before ChooseResourceRoot.
  window->queueOpen(std::vector<std::string>{dir.path()});
  auto widened = reader().ChooseResourceRoot(shell::CallContext{window});
  ASSERT_TRUE(widened.ok()) << widened.message();
  ASSERT_TRUE(widened.value());
  // The token stays the same; the base gains docs/ because the document now lies one level below
  // the root. The page's ../b.png thus becomes token/b.png, which is inside.
  EXPECT_EQ(widened.value()->AssetBase, "localasset://localhost/" + token + "/docs/");
  // ../b.png against the new base.
  EXPECT_EQ(fetch("localasset://localhost/" + token + "/b.png").body, "BBB");

  auto reset = reader().ResetResourceRoot();
  ASSERT_TRUE(reset.ok() && reset.value());
  // The root is docs again, so the same URL now means docs/b.png, which does not exist.
  expectNotFound(fetch("localasset://localhost/" + token + "/b.png"), "after the root was reset");
}

// Loads switch between two documents whose folders hold different images of
// the same name, while requests run: a request answers with the image of the
// document whose token it carries, or not found, never the other one's.
class ConcurrencyReaderAssetTest : public testing::AppFixture {};

TEST_F(ConcurrencyReaderAssetTest, AFolderAndItsTokenAreReadTogether) {
  const std::string a = dir.write("a/doc.md", "a");
  const std::string b = dir.write("b/doc.md", "b");
  dir.write("a/img.png", "IMAGE-A");
  dir.write("b/img.png", "IMAGE-B");
  const shell::SchemeHandler* handler = shell.scheme("localasset");
  ASSERT_NE(handler, nullptr);
  // One document is open before the threads compete, so the loop below has something to ask for
  // from the start.
  ASSERT_TRUE(reader().openPath(a).ok());

  std::atomic<bool> stop{false};
  std::thread loads([&] {
    // Round 0 opens b while a is current, so each load changes the folder. The results are
    // dropped, since only the requests are under test.
    for (int i = 0; !stop.load() && i < 200; ++i) (void)reader().openPath(i % 2 ? a : b);
  });
  int matched = 0;
  int stale = 0;
  std::string wrong;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until && wrong.empty()) {
    // Path and AssetBase come from the same document, so the expected image is known even if a
    // load replaces it before the handler runs. The token is then out of date, and a 404 is right.
    const MaybeDocument current = reader().Current();
    if (!current) continue;
    shell::SchemeRequest r;
    r.method = "GET";
    r.url = current->AssetBase + "img.png";
    const Answer got = drain((*handler)(r));
    const std::string mine = current->Path == a ? "IMAGE-A" : "IMAGE-B";
    if (got.status == 200 && got.body == mine) {
      ++matched;
    } else if (got.status == 404) {
      ++stale;
    } else {
      // Recorded and reported after the join, since leaving the test with loads still running
      // would end the program.
      wrong = std::to_string(got.status) + " " + got.body + " for " + current->Path;
    }
  }
  stop = true;
  loads.join();
  EXPECT_EQ(wrong, "");
  // Without this, a handler that answered 404 to everything would pass.
  EXPECT_GT(matched, 0);
  std::printf("[ figures ] %d matched, %d stale tokens during loads\n", matched, stale);
}

}  // namespace
}  // namespace nolu
