// The resource root that bounds images and relative links, and the asset base
// URL under which the page resolves a document's relative images.
#pragma once

#include <string>
#include <string_view>

namespace nolu {

// Whether path is root itself or lies below it, lexically.
bool insideRoot(std::string_view root, std::string_view path);

// "localasset://localhost/<token>/<escaped dirs>/" for the directory of the
// document path relative to root.
std::string assetBase(std::string_view root, std::string_view documentPath, std::string_view token);

// Escapes one URL path segment: unreserved bytes and "$&+:=@" stay, every
// other byte becomes %XX with upper-case hex.
std::string escapePathSegment(std::string_view segment);

}  // namespace nolu
