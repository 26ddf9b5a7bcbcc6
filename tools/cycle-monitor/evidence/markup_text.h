// Text made safe for a page or an XML file: the HTML report and the JUnit
// report show console text and reasons through this one escaper.
#pragma once

#include <string>
#include <string_view>

namespace cycle_monitor {

// `text` as the content of an HTML or XML element, or a quoted attribute
// value: the markup characters escaped, well-formed UTF-8 (see ValidUtf8),
// CR dropped (console lines end in CR LF) and every other control character
// shown as its Unicode control picture (ESC as U+241B). Those pictures are
// characters XML 1.0 allows, which the control characters are not; so are
// none of U+FFFE and U+FFFF, which become U+FFFD.
std::string MarkupText(std::string_view text);

}  // namespace cycle_monitor
