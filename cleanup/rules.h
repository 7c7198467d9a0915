// The built-in cleanup: deterministic rules that rewrite a recognised
// transcript in a tone, on this machine, with no model and no network.
#pragma once

#include <string>
#include <string_view>

namespace sorrelvane {

// The tones the pill offers; any other tone is cleaned as "auto".
inline constexpr std::string_view TONES[] = {"auto", "email", "message", "formal", "notes", "code"};

// The transcript rewritten by the rules for the tone. Never fails; a text the
// rules cannot improve comes back as it was.
std::string clean_with_rules(std::string_view raw, std::string_view tone);

}  // namespace sorrelvane
