// What a failed cycle's outcome means, what to look at first and what to
// attach to a bug: the notes of docs/triage.md, built into the program, shown
// on a run's page beside the failed cycles. The file's few kinds of markup
// (a "## `outcome`" heading a section, paragraphs, "- " lists, `code` and
// **bold**) are all the page turns into HTML; everything else stays text.
#pragma once

#include <string>
#include <string_view>

namespace cycle_monitor {

// The element id a run's page gives an outcome's notes: "triage-hang".
std::string TriageAnchor(std::string_view outcome);

// The notes of `outcome` in `notes` (a text laid out as docs/triage.md) as
// HTML, or empty when it has no section for it.
std::string TriageNotesHtml(std::string_view notes, std::string_view outcome);

// The same from the notes built into the program.
std::string TriageNotesHtml(std::string_view outcome);

}  // namespace cycle_monitor
