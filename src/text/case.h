// Full Unicode case mapping of UTF-8 text, independent of any locale.
#pragma once

#include <string>
#include <string_view>

namespace kiv::text {

// The text lower-cased with the full Unicode mapping (the root locale's rules).
std::string lower_case(std::string_view text);

// The text upper-cased with the full Unicode mapping ("ß" becomes "SS").
std::string upper_case(std::string_view text);

} // namespace kiv::text
