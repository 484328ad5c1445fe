// The localasset scheme: image files beside the document, served read-only
// from inside the served folder under the current document token.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/confined_dir.h"
#include "shell/shell.h"

namespace nolu {

inline constexpr std::int64_t kMaxAssetBytes = 20 * 1024 * 1024;

// The media type for the extension of the path's last segment (ASCII case
// ignored), or empty when the scheme serves no such file.
std::string_view assetMediaType(std::string_view path);

// The percent-decoded path of a URL, without query and fragment; none when
// an escape is malformed.
std::optional<std::string> urlPath(std::string_view url);

// An HTTP-date (IMF-fixdate, RFC 850 or asctime form) as seconds since the
// epoch; none when it is not one.
std::optional<std::time_t> parseHttpDate(std::string_view text);
// The IMF-fixdate of a time, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::time_t seconds);

// Answers one request for folder under token. Depends on nothing else, so it
// runs without a Reader; how names the confined lookup, for tests of the
// fallback.
shell::SchemeResponse serveAsset(const shell::SchemeRequest& request, const std::string& folder,
                                 const std::string& token,
                                 ConfinedDir::Resolution how = ConfinedDir::Resolution::kernel);

}  // namespace nolu
