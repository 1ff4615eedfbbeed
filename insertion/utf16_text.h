#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "insertion/ax_element.h"

namespace hushscribe {

// Texts are UTF-8 here, while the accessibility interface measures positions and lengths in
// UTF-16 code units: a character outside the Basic Multilingual Plane counts as two.

std::int64_t utf16Length(const std::string& text);
// Each Unicode scalar of `text` as its one or two UTF-16 code units, in order.
std::vector<std::u16string> utf16Scalars(const std::string& text);
// `value` with the stretch `range` replaced by `text`; nothing when the range is not inside it.
std::optional<std::string> replaceRange(const std::string& value, AXRange range,
                                        const std::string& text);
// Whether `after` is `before` with one stretch (possibly empty) replaced by exactly `text`.
bool showsReplacement(const std::string& before, const std::string& after, const std::string& text);

}  // namespace hushscribe
