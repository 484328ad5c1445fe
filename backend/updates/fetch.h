// Requests to the update host: HTTPS only (plain HTTP only to this machine),
// redirects checked hop by hop, bounded bodies, and every request stoppable
// from another thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "updates/feed.h"
#include "updates/verify.h"

namespace nolu::updates {

// The error of every request or installation step stopped by cancel().
inline constexpr char kCancelled[] = "the update was cancelled";

// Set once, from any thread, to stop the update job's requests and copies.
class CancelToken {
 public:
  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> cancelled_{false};
};

bool isCancellation(const Error& error);

// Bytes received so far and bytes expected, reported as bytes arrive.
using Progress = std::function<void(std::int64_t received, std::int64_t total)>;

// "localhost", an address in 127.0.0.0/8, or ::1 (with or without brackets).
bool isLoopbackHost(std::string_view host);

// Whether url may be fetched: https, or http to a loopback host; otherwise
// "refusing to download <url>: updates need HTTPS".
Status checkUrl(std::string_view url);

// Whether a redirect from from to to may be followed: the target must itself
// pass checkUrl, so https never leads to plain http except on this machine.
Status checkRedirect(std::string_view from, std::string_view to);

// GETs url and answers its body, which must be at most limit bytes. Any final
// status but 200 fails with "GET <url>: <status text>".
Result<std::string> fetchText(const std::string& url, std::size_t limit,
                              const std::string& userAgent, const CancelToken& cancel);

// Downloads package to a new file at path (created exclusively, 0600),
// hashing it as it arrives, and checks its size and signature with key. Sizes
// outside 1..kMaxPackageBytes fail with "invalid size <n>", a body of another
// length with "downloaded <n> bytes, want <size>", a read or write failure
// with "downloading: <cause>", a bad signature with kNotSigned. The file is
// removed on every failure.
Status downloadPackage(const Package& package, const PublicKey& key, const std::string& path,
                       const std::string& userAgent, const CancelToken& cancel,
                       const Progress& progress);

}  // namespace nolu::updates
