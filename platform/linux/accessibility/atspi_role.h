#pragma once

#include <atspi/atspi.h>

#include <string>

namespace hushscribe {

// The "AXRole" of an element from its AT-SPI role and states: the four roles the inserter
// treats as text inputs where the element is one, else "AT-SPI:<role name>", which matches none.
// `searchAttribute` is whether the element declares itself a search box (the "xml-roles" object
// attribute of web content).
std::string axRoleName(AtspiRole role, const AtspiStateSet* states, bool searchAttribute);

}  // namespace hushscribe
