// Text made well-formed UTF-8, for reports that must be.
#pragma once

#include <string>
#include <string_view>

namespace cycle_monitor {

// `text` with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD (console text and paths may hold anything; reports must not).
std::string ValidUtf8(std::string_view text);

}  // namespace cycle_monitor
