// Ordering of release versions as the update feed writes them.
#pragma once

#include <string_view>

namespace nolu::updates {

// Negative when a is older than b, zero when they are the same release,
// positive when a is newer. One leading "v" and everything from the first "+"
// are ignored; the text up to the first "-" is the core, the rest the
// pre-release part. Cores compare field by field (fields split at "."): a
// missing or empty field is smaller than a present one, two decimal integers
// compare as numbers, an integer is smaller than a non-integer, other fields
// compare as bytes. With equal cores, no pre-release part is newer than any,
// and two pre-release parts compare like cores.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace nolu::updates
