/*
 * Runs GET requests through libcurl and delivers the body as a string or as a checked file. Both
 * fetchers supply a sink, and one loop feeds it: it checks the address, makes one request, and on
 * a redirect checks the new address and starts again with a fresh handle. The libcurl callbacks
 * share one Transfer per request, in which the header callback sets the status that the body
 * callback goes by. Cancellation is polled before a request and during it, and takes precedence
 * over the other errors of a transfer.
 */
#include "updates/fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "base/system_error.h"
#include "base/utf8.h"

namespace nolu::updates {
namespace {

// Counts redirects, not requests: the first request and ten more may be made, and an eleventh
// redirect fails.
constexpr int kMaxRedirects = 10;

void initCurl() {
  static std::once_flag once;
  // libcurl's global setup must be done before its other calls and not by two threads at once;
  // call_once makes latecomers wait until it has finished.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("nolu: libcurl cannot start\n", stderr);
      std::abort();
    }
  });
}

Error refused(std::string_view url) {
  return fail("refusing to download " + std::string(url) + ": updates need HTTPS");
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// One component of the URL, or empty when the URL does not parse or lacks it.
std::string urlComponent(std::string_view url, CURLUPart what) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return {};
  // libcurl needs a terminating zero, which a string_view does not promise.
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  char* value = nullptr;
  if (curl_url_get(u.get(), what, &value, 0) != CURLUE_OK) return {};
  // The text belongs to libcurl's allocator, so it is copied and then released with curl_free.
  std::string out = value;
  curl_free(value);
  return out;
}

// What one GET delivers: the body of a 200 response goes to sink, which
// answers an error to stop the transfer.
using Sink = std::function<Status(const char* data, std::size_t size)>;

// The state of one request, on the stack of get() while libcurl runs. cancel and sink must be set
// before the transfer starts, because the callbacks use them without a null check.
struct Transfer {
  const CancelToken* cancel = nullptr;
  const Sink* sink = nullptr;
  std::string statusText;
  long status = 0;
  std::optional<Error> sinkError;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A status line opens each response, so an interim 100 is overwritten by the final one.
  // "HTTP/1.1 404 Not Found" leaves the text "404 Not Found" and the status 404.
  if (line.rfind("HTTP/", 0) == 0) {
    const auto space = line.find(' ');
    std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
    t->statusText = rest;
    t->status = std::atol(std::string(rest.substr(0, 3)).c_str());
  }
  // Any other count would make libcurl give up the transfer.
  return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Answering fewer bytes than were offered makes libcurl stop with a write error; get() then
  // finds the cancellation first.
  if (t->cancel->cancelled()) return 0;
  // Bodies of redirects and errors are not wanted.
  if (t->status != 200) return n;
  if (Status s = (*t->sink)(data, n); !s) {
    // libcurl reports a bare write error, so the real cause is kept for get() to answer.
    t->sinkError = s.error();
    return 0;
  }
  return n;
}

// libcurl calls this also while no data arrives, so a request that is stalled or still waiting can
// be cancelled. A nonzero answer aborts it.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancel->cancelled() ? 1 : 0;
}

// GETs url, following redirects that checkRedirect allows, and hands the
// final 200 response's body to sink. With readPrefix, a transfer that fails
// once the body has begun fails with readPrefix and the cause.
Status get(const std::string& start, const std::string& userAgent, const CancelToken& cancel,
           const Sink& sink, const char* readPrefix = nullptr) {
  initCurl();
  if (Status s = checkUrl(start); !s) return s;
  std::string url = start;
  for (int hop = 0;; ++hop) {
    if (cancel.cancelled()) return fail(kCancelled);
    // A new handle per hop carries no options or state over from the request before.
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail("GET " + url + ": cannot start a request");
    Transfer t;
    t.cancel = &cancel;
    t.sink = &sink;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps libcurl to these two schemes; checkUrl has already narrowed http to loopback hosts.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by this loop, so that every target goes through checkRedirect before
    // it is contacted.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent.c_str());
    // Keeps libcurl from using signals for its timeouts, which does not go well with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that stalls for a minute is given up.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Without this libcurl never calls onProgress.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const CURLcode code = curl_easy_perform(c);
    // The order of these tests matters: a cancelled transfer or a failed sink also yields a
    // libcurl error code, whose text would hide the actual reason.
    if (cancel.cancelled()) return fail(kCancelled);
    if (t.sinkError) return *t.sinkError;
    if (code != CURLE_OK) {
      // The buffer stays empty when libcurl has no details, and the general text for the code
      // stands in.
      const std::string cause = errorText[0] ? errorText : curl_easy_strerror(code);
      if (readPrefix && t.status == 200) return fail(readPrefix + cause);
      return fail("GET " + url + ": " + cause);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) return {};
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    char* location = nullptr;
    // libcurl answers the full address it would have gone to, with a relative Location already
    // resolved against url.
    if (redirect && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location) {
      if (hop + 1 > kMaxRedirects) return fail("GET " + start + ": too many redirects");
      // The string belongs to the handle, which goes away at the end of this pass, so it is
      // copied.
      const std::string next = location;
      if (Status s = checkRedirect(url, next); !s) return s;
      url = next;
      continue;
    }
    // Reached also by a redirect status that names no location.
    return fail("GET " + url + ": " +
                (t.statusText.empty() ? std::to_string(status) : t.statusText));
  }
}

// Closes and removes a download's file unless it was kept.
class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !kept_) ::unlink(path_.c_str());
  }

  int open() {
    // O_EXCL makes an existing file an error. created_ is then still false, so the destructor does
    // not unlink a file that was there before.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return errno;
    created_ = true;
    return 0;
  }
  int write(const char* data, std::size_t size) {
    while (size > 0) {
      // A write may take only part of the data, so the loop moves on by what was taken.
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // Treated as a failure, since trying again could loop forever.
      if (n == 0) return EIO;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  }
  int close() {
    const int fd = fd_;
    // Cleared before the call, so that the destructor does not close the same number again even
    // when closing fails.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
};

Error downloading(int err) { return systemError(err, "downloading: "); }

}  // namespace

// Compares the whole text, so a cancellation must be passed on without a prefix to be recognised.
bool isCancellation(const Error& error) { return error.message == kCancelled; }

bool isLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // libcurl gives an IPv6 host with its brackets, and inet_pton takes none: "[::1]" becomes
    // "::1".
    host = host.substr(1, host.size() - 2);
  }
  if (utf8::equalFoldAscii(host, "localhost")) return true;
  const std::string address(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  // No name is looked up, so a name other than localhost is refused even if it resolves to this
  // machine.
  return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

Status checkUrl(std::string_view url) {
  initCurl();
  // An address that does not parse gives an empty scheme and falls through to the refusal.
  const std::string scheme = urlComponent(url, CURLUPART_SCHEME);
  if (scheme == "https" && !urlComponent(url, CURLUPART_HOST).empty()) return {};
  if (scheme == "http" && isLoopbackHost(urlComponent(url, CURLUPART_HOST))) return {};
  return refused(url);
}

Status checkRedirect(std::string_view from, std::string_view to) {
  if (Status s = checkUrl(from); !s) return s;
  return checkUrl(to);
}

Result<std::string> fetchText(const std::string& url, std::size_t limit,
                              const std::string& userAgent, const CancelToken& cancel) {
  std::string body;
  const Sink sink = [&](const char* data, std::size_t size) -> Status {
    // body never exceeds limit, so the subtraction cannot wrap, as a sum might. With a limit of 10
    // and 8 bytes held, a chunk of 3 is refused whole, because 3 is more than 2.
    if (size > limit - body.size()) {
      return fail("GET " + url + ": the response is larger than " + std::to_string(limit) +
                  " bytes");
    }
    body.append(data, size);
    return {};
  };
  if (Status s = get(url, userAgent, cancel, sink); !s) return s.error();
  return body;
}

Status downloadPackage(const Package& package, const PublicKey& key, const std::string& path,
                       const std::string& userAgent, const CancelToken& cancel,
                       const Progress& progress) {
  const std::int64_t want = package.size;
  if (want < 1 || want > kMaxPackageBytes) return fail("invalid size " + std::to_string(want));
  // From here on each early return removes the file through this object's destructor, up to
  // keep().
  OutputFile file(path);
  if (const int err = file.open()) return downloading(err);
  Sha256 hash;
  std::int64_t got = 0;
  const Sink sink = [&](const char* data, std::size_t size) -> Status {
    // Take at most one byte more than announced: enough to know it is too long.
    const std::int64_t room = want + 1 - got;
    // With 100 bytes announced and 90 received, a chunk of 50 leaves room for 11; got becomes 101
    // and the transfer stops there.
    const std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(room, size));
    if (const int err = file.write(data, take)) return downloading(err);
    // The same bytes go to the file and the hash, so the file need not be read again for its
    // signature.
    hash.update(data, take);
    got += static_cast<std::int64_t>(take);
    if (got > want) {
      return fail("downloaded " + std::to_string(got) + " bytes, want " + std::to_string(want));
    }
    if (progress) progress(got, want);
    return {};
  };
  if (Status s = get(package.url, userAgent, cancel, sink, "downloading: "); !s) return s;
  // Closed before the checks, since closing may report a write that failed late.
  if (const int err = file.close()) return downloading(err);
  // The sink catches a body that is too long; this catches one that ended early.
  if (got != want) {
    return fail("downloaded " + std::to_string(got) + " bytes, want " + std::to_string(want));
  }
  if (Status s = verifySignature(key, hash.finish(), package.signature); !s) return s;
  file.keep();
  return {};
}

}  // namespace nolu::updates
