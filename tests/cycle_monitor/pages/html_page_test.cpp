// What every page shares: data that can never end its script element, and
// links from a page to the files beside it that survive the folder moving.
#include "tools/cycle-monitor/pages/html_page.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace cycle_monitor {
namespace {

TEST(ScriptJsonTest, NothingInAStringCanEndTheScript) {
  const std::string rows[] = {
      "</script><script>alert(1)</script>",
      "<!-- x --> & <b>",
      "line\xE2\x80\xA8separator\xE2\x80\xA9paragraph",
  };
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    const std::string json = ScriptJson(text);
    EXPECT_EQ(json.find_first_of("<>&"), std::string::npos) << json;
    EXPECT_EQ(json.find("\xE2\x80\xA8"), std::string::npos) << json;
    EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), text);  // the same text to the script
  }
  // Invalid UTF-8 is replaced, never thrown.
  EXPECT_EQ(nlohmann::json::parse(ScriptJson("bad \xFF byte")).get<std::string>(), "bad \xEF\xBF\xBD byte");
}

TEST(LinkFromTest, RelativeToThePageAndEscaped) {
  const struct {
    const char* page;
    const char* target;
    const char* link;
  } rows[] = {
      {"/lab/out/index.html", "/lab/out/pages/run 1.html", "pages/run%201.html"},
      {"/lab/out/index.html", "/lab/runs/a.csv", "../runs/a.csv"},
      {"/lab/out/./x/../index.html", "/lab/out/b.csv", "b.csv"},
      // Characters that would end the attribute or change the URL.
      {"/lab/index.html", "/lab/a\"b#c?d%e&f<g.html", "a%22b%23c%3Fd%25e%26f%3Cg.html"},
      {"/lab/index.html", "/lab/caf\xC3\xA9.html", "caf%C3%A9.html"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    EXPECT_EQ(LinkFrom(row.page, row.target), row.link);
  }
}

}  // namespace
}  // namespace cycle_monitor
