// The triage notes: every outcome that fails a cycle has its notes in the
// built-in docs/triage.md, each saying what it means, what to look at first
// and what to attach; and the little markup the file uses becomes HTML with
// everything else kept as text.
#include "tools/cycle-monitor/pages/triage_notes.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/cycle-monitor/tracking/summary.h"

namespace cycle_monitor {
namespace {

TEST(TriageNotesTest, EveryFailedOutcomeHasNotesThatSayWhatToDo) {
  for (const OutcomeCount& row : kOutcomeCounts) {
    const std::string notes = TriageNotesHtml(OutcomeName(row.outcome));
    if (!IsFailure(row.outcome)) {
      EXPECT_EQ(notes, "") << OutcomeName(row.outcome);
      continue;
    }
    for (const char* part : {"<b>What it means.</b>", "<b>Look first at</b>", "<b>Attach to the bug:</b>", "<li>"}) {
      EXPECT_NE(notes.find(part), std::string::npos) << OutcomeName(row.outcome) << ": " << part;
    }
    // No mark of the file's own left over, and no other section run into it.
    EXPECT_EQ(notes.find("**"), std::string::npos) << OutcomeName(row.outcome);
    EXPECT_EQ(notes.find('`'), std::string::npos) << OutcomeName(row.outcome);
    EXPECT_EQ(notes.find("##"), std::string::npos) << OutcomeName(row.outcome);
  }
}

TEST(TriageNotesTest, TheFilesMarkupBecomesHtmlAndTheRestStaysText) {
  const std::string notes =
      "# Title\n\nIntro, never shown.\n\n## `hang`\n\n**Means** a <b> in `a<b`, a lone * and `\n"
      "a second line.\n\n- one\n  continued\n- two `x`\n\nAfter the list.\r\n\n## `anomaly`\n\nOther.\n";
  const struct {
    const char* outcome;
    const char* html;
  } rows[] = {
      {"hang",
       "<p><b>Means</b> a &lt;b&gt; in <code>a&lt;b</code>, a lone * and ` a second line.</p>"
       "<ul><li>one continued</li><li>two <code>x</code></li></ul><p>After the list.</p>"},
      {"anomaly", "<p>Other.</p>"},
      {"slow-boot", ""},  // no section
      {"Title", ""},      // a heading that is no outcome's
  };
  for (const auto& row : rows) EXPECT_EQ(TriageNotesHtml(notes, row.outcome), row.html) << row.outcome;
  EXPECT_EQ(TriageAnchor("boot-failure"), "triage-boot-failure");
}

}  // namespace
}  // namespace cycle_monitor
