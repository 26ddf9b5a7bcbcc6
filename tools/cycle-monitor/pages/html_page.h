// What every page of the monitor shares (a run's page, the index of many
// runs, two runs compared): one self-contained HTML file, its style, Chart.js
// and its scripts inlined, its data in a JSON script element, written whole
// and checked.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cycle_monitor {

// JSON made safe inside a <script> element.
std::string ScriptJson(const nlohmann::json& value);

// The document up to the opening <body>: `title` is text, escaped here.
void WritePageHead(std::ostream& out, std::string_view title);

// The end of the document: the footer (with the time the scripts took to
// draw), the page's data as the "page-data" element written by `data`,
// Chart.js, the script every page shares, then `script`.
void WritePageEnd(std::ostream& out, const std::function<void(std::ostream&)>& data, std::string_view script);

// A row of a table of facts: "<tr><th>name</th><td>value</td></tr>", both escaped.
void WriteFact(std::ostream& out, std::string_view name, const std::string& value);

// A link from the page at `page` to the file `target`: relative, so that a
// folder of pages and reports moves as one, with every byte that could end
// or change the URL percent-encoded.
std::string LinkFrom(const std::string& page, const std::string& target);

// Writes `page` to `path` in full; false and `error` when it could not.
bool WritePageFile(const std::string& path, const std::string& page, std::string& error);

}  // namespace cycle_monitor
