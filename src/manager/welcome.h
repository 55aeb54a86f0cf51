#pragma once

// The text of the welcome whisper: the operator's template with its
// placeholders filled in for one joining player.
//
// A pure function; call it from any thread.

#include <string>
#include <string_view>

namespace tw::manager {

// `tmpl` with every "{name}" replaced by `name`, "{server}" by `server` (the
// server's display name) and "{players}" by `players` in decimal. One pass
// from left to right: text put in is not searched again, and any other text
// in braces stays as written.
std::string FillWelcome(std::string_view tmpl, std::string_view name, std::string_view server,
                        int players);

}  // namespace tw::manager
