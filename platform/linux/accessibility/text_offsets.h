#pragma once

#include <cstdint>
#include <string_view>

namespace hushscribe {

// The accessibility bus counts text offsets in Unicode scalar values, the inserter in UTF-16 code
// units as its callers do; a character outside the Basic Multilingual Plane is one of the first
// and two of the second. Both functions take the element's text in UTF-8 and clamp an offset past
// its end to the end; a negative offset stays as it is (it means "none" on both sides).

// The UTF-16 offset of the character at scalar offset `scalars`.
std::int64_t utf16OffsetFromScalars(std::string_view utf8, std::int64_t scalars);

// The scalar offset of UTF-16 offset `units`. An offset that falls between the two halves of a
// surrogate pair is rounded down to the start of that character, so a caret never splits one.
std::int64_t scalarOffsetFromUtf16(std::string_view utf8, std::int64_t units);

}  // namespace hushscribe
