/*
 * Cuts one outcome's section out of the triage notes and turns its small markup into HTML.
 * TriageNotesHtml walks the lines, gathers each paragraph or list item into a block, and passes
 * the finished block to InlineHtml, which escapes the text and handles the marks.
 */
#include "tools/cycle-monitor/pages/triage_notes.h"

#include <vector>

#include "tools/cycle-monitor/evidence/markup_text.h"
#include "tools/cycle-monitor/pages/page_assets.h"

namespace cycle_monitor {
namespace {

// A line of the notes as HTML: `code` and **bold**, the rest escaped. A mark
// without its closing twin stays as typed.
std::string InlineHtml(std::string_view text) {
  std::string html;
  std::size_t at = 0;
  while (at < text.size()) {
    // Tested before the single-character mark, and the text between two marks is only escaped: a
    // mark of the other kind inside it stays as typed.
    const bool bold = text.substr(at, 2) == "**";
    const bool code = !bold && text[at] == '`';
    if (bold || code) {
      const std::string_view mark = bold ? "**" : "`";
      const std::size_t end = text.find(mark, at + mark.size());
      if (end != std::string_view::npos) {
        const std::string inner = MarkupText(text.substr(at + mark.size(), end - at - mark.size()));
        html += bold ? "<b>" + inner + "</b>" : "<code>" + inner + "</code>";
        at = end + mark.size();
        continue;
      }
    }
    // The search starts one past the current character, so a mark without its twin goes out as
    // text and the loop still moves on: "a * b" is written as "a " and then "* b".
    const std::size_t next = text.find_first_of("*`", at + 1);
    const std::size_t stop = next == std::string_view::npos ? text.size() : next;
    html += MarkupText(text.substr(at, stop - at));
    at = stop;
  }
  return html;
}

// The views point into the text given, which must outlive them. A final newline adds no empty
// line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

}  // namespace

std::string TriageAnchor(std::string_view outcome) { return "triage-" + MarkupText(outcome); }

std::string TriageNotesHtml(std::string_view notes, std::string_view outcome) {
  const std::string heading = "## `" + std::string(outcome) + "`";
  std::string html;
  bool inside = false;
  // What is open: a paragraph or a list item gathers its lines until a blank
  // line, the next item or the next heading.
  std::string block;
  bool in_list = false;
  bool in_item = false;
  // Reads in_item to choose the element, so it has to run before a new item changes that flag.
  const auto close_block = [&] {
    if (block.empty()) return;
    html += in_item ? "<li>" + InlineHtml(block) + "</li>" : "<p>" + InlineHtml(block) + "</p>";
    block.clear();
  };
  const auto close_list = [&] {
    close_block();
    if (in_list) html += "</ul>";
    in_list = in_item = false;
  };
  for (std::string_view line : Lines(notes)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("#")) {
      // A heading of any level ends the section, so a subheading inside it would cut the notes
      // short there.
      if (inside) break;
      inside = line == heading;
      continue;
    }
    if (!inside) continue;
    if (line.find_first_not_of(' ') == std::string_view::npos) {
      close_list();
      continue;
    }
    if (line.starts_with("- ")) {
      close_block();
      if (!in_list) html += "<ul>";
      in_list = in_item = true;
      block = line.substr(2);
      continue;
    }
    const std::size_t text = line.find_first_not_of(' ');
    // Lines are joined by one space before the marks are read, so bold text may run over a line
    // break. An indented "- " does not start an item but continues the open block.
    block += (block.empty() ? "" : " ") + std::string(line.substr(text));
  }
  // Closes what is still open when the section ends at a heading or at the end of the notes
  // without a blank line.
  close_list();
  return html;
}

std::string TriageNotesHtml(std::string_view outcome) { return TriageNotesHtml(TriageNotesText(), outcome); }

}  // namespace cycle_monitor
