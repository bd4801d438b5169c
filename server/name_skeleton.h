// Look-alike user names: the key under which names that a reader could take for one another
// meet, made with ICU's spoof checker (Unicode's confusable skeletons).
//
// A name's key is the skeleton of the lower-cased skeleton of its upper-cased form. Taking it
// in capitals first makes names that look alike in either case meet ("Al1ce" and "Alice" as
// "AL1CE" and "ALICE"); lower-casing the capitals' skeleton, then taking the skeleton again,
// adds what looks alike in small letters ("rn" and "m") and leaves the key without case, so
// it also covers the rule that names are unique without case. Names with equal keys are one
// name: the second is taken. Precomposed and decomposed forms give the same key.
#pragma once

#include <string>
#include <string_view>

namespace server {

// The key of a user name (UTF-8). Text that is not UTF-8 is its own key.
std::string NameSkeleton(std::string_view username);

}  // namespace server
