// `cycle-monitor compare` as a release pipeline runs it: exit 1 for a new
// run that boots slower or fails more often, 0 for one that does not, 2 for
// input it cannot judge, each in one line; --html draws both runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cycle_monitor/cli/run_program.h"
#include "tests/cycle_monitor/test_support.h"

namespace cycle_monitor_test {
namespace {

using nlohmann::json;

// A JSON report of `boots.size()` cycles, the last stopped; a cycle whose
// boot is nullopt hung. With `firmware_shift`, each booted cycle has the
// firmware's own time to the application too: 2 s less than the console's
// boot time, plus the shift.
void WriteReport(const std::string& path, const std::vector<std::optional<double>>& boots,
                 const std::string& name = "board07", std::optional<double> firmware_shift = std::nullopt) {
  json cycles = json::array();
  std::uint64_t hangs = 0;
  for (std::size_t i = 0; i < boots.size(); ++i) {
    const bool hang = !boots[i];
    hangs += hang ? 1 : 0;
    json row = {{"cycle", i + 1},
                {"outcome", hang                    ? "hang"
                            : i + 1 == boots.size() ? "stopped"
                                                    : "reset"},
                {"boot_time_s", hang ? json(nullptr) : json(*boots[i])}};
    if (hang) row["reason"] = "no prompt within 120 s after the reset";
    if (!hang && firmware_shift) {
      row["firmware_boot"] = {{"source", "tsc"},
                              {"reset_end_ms", nullptr},
                              {"loader_ms", nullptr},
                              {"application_ms", (*boots[i] - 2 + *firmware_shift) * 1000},
                              {"flags", json::array()}};
    }
    cycles.push_back(row);
  }
  const json report = {{"tool", "cycle-monitor"},
                       {"name", name},
                       {"source", "qemu build/reboot-stress.img"},
                       {"cycles_wanted", boots.size() - 1},
                       {"cycles", cycles},
                       {"summary",
                        {{"cycles", boots.size()},
                         {"hangs", hangs},
                         {"stop", {{"requested", true}, {"confirmed", true}}},
                         {"end", "stop confirmed"},
                         {"passed", hangs == 0}}}};
  std::ofstream(path) << report.dump();
}

// 500 boots around 30 s from `seed`, `shift` s slower from cycle 250 on,
// hung at `hangs`.
std::vector<std::optional<double>> Boots(std::uint64_t seed, double shift = 0,
                                         const std::vector<std::size_t>& hangs = {}) {
  const std::vector<double> times = cycle_monitor::test_support::NormalBootTimes(500, 30, seed);
  std::vector<std::optional<double>> boots(times.begin(), times.end());
  for (std::size_t i = 249; i < boots.size(); ++i) *boots[i] += shift;
  for (std::size_t cycle : hangs) boots[cycle - 1] = std::nullopt;
  return boots;
}

class CliCompareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteReport(dir.path() + "/base.json", Boots(1));
    WriteReport(dir.path() + "/same.json", Boots(2));
    WriteReport(dir.path() + "/slower.json", Boots(3, 2.5));
    WriteReport(dir.path() + "/failing.json", Boots(4, 0, {30, 120, 200, 330, 410, 470}));
  }
  ProgramResult Compare(std::vector<std::string> args) {
    args.insert(args.begin(), {CYCLE_MONITOR, "compare"});
    return RunProgram(args, dir.path());
  }
  TempDir dir;
};

// Where both sides have the firmware's own figure, that is compared, and
// said; where one side lacks it, the console's boot times are.
TEST_F(CliCompareTest, TheFirmwaresFigureIsComparedWhenBothSidesHaveIt) {
  WriteReport(dir.path() + "/base-firmware.json", Boots(1), "board07", 0.0);
  WriteReport(dir.path() + "/slower-firmware.json", Boots(2), "board07", 2.5);  // the console's boots as ever
  auto result = Compare({"base-firmware.json", "slower-firmware.json"});
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("compared: the firmware's own time to the application"), std::string::npos) << result.out;
  result = Compare({"base.json", "slower-firmware.json"});
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("compared: the console's boot time"), std::string::npos) << result.out;
  // Board by board too.
  result = Compare({"--base", "base-firmware.json", "--new", "slower-firmware.json"});
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("compared: the firmware's own time to the application"), std::string::npos) << result.out;
}

TEST_F(CliCompareTest, ANewRunTwoAndAHalfSecondsSlowerFromCycle250FailsTheGate) {
  const auto result = Compare({"base.json", "slower.json", "--html", "compared.html"});
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("BASE: board07 (base.json), 500 cycles, 0 failed, 500 boots timed\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("95 % confidence interval +"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("seed 20261215"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("REGRESSION: NEW is slower than BASE by more than 0 s"), std::string::npos) << result.out;
  const std::string page = ReadFile(dir.path() + "/compared.html");
  EXPECT_NE(page.find("<h1 id=\"verdict\">REGRESSION</h1>"), std::string::npos);
  // The same runs give the same lines: the bootstrap's seed is fixed.
  const auto again = Compare({"base.json", "slower.json"});
  EXPECT_EQ(again.out, result.out.substr(0, result.out.find("wrote compared.html")));
  // A tolerance wider than the shift lets it through.
  EXPECT_EQ(Compare({"base.json", "slower.json", "--tolerance", "3"}).exit_status, 0);
}

TEST_F(CliCompareTest, ARunOfTheSameDistributionPassesAndMoreFailuresDoNot) {
  const auto same = Compare({"base.json", "same.json"});
  EXPECT_EQ(same.exit_status, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("no regression"), std::string::npos) << same.out;
  const auto failing = Compare({"base.json", "failing.json", "--html", "failing.html"});
  EXPECT_EQ(failing.exit_status, 1) << failing.out << failing.err;
  EXPECT_NE(failing.out.find("NEW fails more often than BASE"), std::string::npos) << failing.out;
  EXPECT_NE(failing.out.find("NEW 6 of 500 ("), std::string::npos) << failing.out;
  // Fewer failures is no regression.
  EXPECT_EQ(Compare({"failing.json", "base.json"}).exit_status, 0);
}

TEST_F(CliCompareTest, InputItCannotJudgeExitsTwoInOneLine) {
  // A capture without times: its cycles counted, no boot timed.
  std::ofstream(dir.path() + "/untimed.json")
      << R"({"tool":"cycle-monitor","source":"replay capture.txt","cycles":[)"
      << R"({"cycle":1,"outcome":"reset","boot_time_s":null},{"cycle":2,"outcome":"reset","boot_time_s":null}],)"
      << R"("summary":{"passed":true}})";
  std::ofstream(dir.path() + "/empty.json")
      << R"({"tool":"cycle-monitor","source":"s","cycles":[],"summary":{"passed":true}})";
  std::ofstream(dir.path() + "/broken.json") << R"({"tool":"cycle-monitor","cycles":[{"cycle":1,)";
  json dated = json::parse(ReadFile(dir.path() + "/base.json"));
  dated["host"] = "lab-3";
  dated["started_at"] = "2026-12-15T10:00:00Z";
  std::ofstream(dir.path() + "/dated.json") << dated.dump();
  std::ofstream(dir.path() + "/dated-copy.json") << dated.dump();
  const struct {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{"base.json"}, "give two JSON reports, BASE then NEW"},
      {{"base.json", "same.json", "slower.json"}, "give two JSON reports"},
      {{"base.json", "missing.json"}, "cannot read missing.json"},
      {{"base.json", "broken.json"}, "broken.json: not valid JSON"},
      {{"empty.json", "base.json"}, "empty.json has no cycle to compare"},
      {{"base.json", "untimed.json"}, "cannot compare boot times: untimed.json timed no boot"},
      {{"base.json", "same.json", "--tolerance", "-1"}, "--tolerance wants seconds from 0 to 1000000000, not '-1'"},
      {{"base.json", "same.json", "--tolerance", "2s"}, "not '2s'"},
      {{"base.json", "same.json", "--tolerance", "nan"}, "not 'nan'"},
      // Read as strictly as --hang-timeout: plain decimal digits only.
      {{"base.json", "same.json", "--tolerance", "0x1p1"}, "not '0x1p1'"},
      {{"base.json", "same.json", "--tolerance", "1e1"}, "not '1e1'"},
      {{"base.json", "same.json", "--tolerance", "-0"}, "not '-0'"},
      {{"base.json", "same.json", "--tolerance", " 2"}, "not ' 2'"},
      {{"base.json", "same.json", "--tolerance", ""}, "--tolerance was given an empty value"},
      {{"base.json", "same.json", "--tolerance", "0x10"}, "not '0x10'"},
      {{"base.json", "same.json", "--tolerance", "1e3"}, "not '1e3'"},
      {{"base.json", "same.json", "--tolerance", "+5"}, "not '+5'"},
      {{"base.json", "same.json", "--html", ""}, "--html was given an empty value"},
      // A run against itself compares nothing: by its path, or a copy by its identity.
      {{"base.json", "base.json"}, "BASE and NEW are one file, base.json: give two runs"},
      {{"base.json", "./base.json"}, "BASE and NEW are one file, ./base.json: give two runs"},
      {{"dated.json", "dated-copy.json"}, "BASE and NEW are one run (board07 on lab-3, started 2026-12-15T10:00:00Z)"},
      {{"base.json", "same.json", "--tolerence", "2"}, "unknown argument --tolerence: did you mean --tolerance?"},
      {{"base.json", "same.json", "--html", "same.json"}, "refusing to overwrite an input: same.json"},
      {{"base.json", "same.json", "--html", "/dev/full"}, "cannot write /dev/full"},
      {{"base.json", "same.json", "--frobnicate"}, "unknown argument --frobnicate"},
  };
  for (const auto& row : rows) ExpectRefusedInOneLine("cycle-monitor compare", row.args, row.message, dir.path());
  EXPECT_EQ(json::parse(ReadFile(dir.path() + "/same.json"))["cycles"].size(), 500u);  // inputs untouched
  // A run that hangs in every cycle, no boot timed, is still judged on its failures.
  WriteReport(dir.path() + "/all-hung.json", std::vector<std::optional<double>>(40));
  EXPECT_EQ(Compare({"base.json", "all-hung.json"}).exit_status, 1);
}

// Four boots against four, spread over seconds: neither slower nor failing
// more shown, and no pass: exit 3, INCONCLUSIVE, with what would be needed.
TEST_F(CliCompareTest, TooLittleEvidenceIsInconclusiveWithItsOwnExitStatus) {
  WriteReport(dir.path() + "/few-base.json", {11.2, 14.9, 8.1, 12.0});
  WriteReport(dir.path() + "/few-new.json", {9.4, 15.6, 12.2, 10.7});
  const auto few = Compare({"few-base.json", "few-new.json", "--html", "few.html"});
  EXPECT_EQ(few.exit_status, 3) << few.out << few.err;
  EXPECT_NE(few.out.find("\nINCONCLUSIVE: "), std::string::npos) << few.out;
  EXPECT_NE(few.out.find("about 90 cycles a run"), std::string::npos) << few.out;
  EXPECT_NE(few.out.find(" timed boots a run would be needed\n"), std::string::npos) << few.out;
  const std::string page = ReadFile(dir.path() + "/few.html");
  EXPECT_NE(page.find("<h1 id=\"verdict\">INCONCLUSIVE</h1>"), std::string::npos);
  EXPECT_NE(page.find("about 90 cycles a run"), std::string::npos);
  // Bounds the evidence meets answer it, once each side has the boots the
  // interval needs to hold its error rate (eight): four stay too few.
  EXPECT_EQ(Compare({"few-base.json", "few-new.json", "--max-interval", "30", "--failure-rise", "0"}).exit_status, 3);
  WriteReport(dir.path() + "/wide-base.json", {11.2, 14.9, 8.1, 12.0, 10.5, 13.3, 9.7, 12.8});
  WriteReport(dir.path() + "/wide-new.json", {9.4, 15.6, 12.2, 10.7, 11.9, 8.8, 13.6, 12.1});
  const auto loose = Compare({"wide-base.json", "wide-new.json", "--max-interval", "30", "--failure-rise", "0"});
  EXPECT_EQ(loose.exit_status, 0) << loose.out << loose.err;
  EXPECT_EQ(Compare({"wide-base.json", "wide-new.json"}).exit_status, 3);  // the default bounds: too wide
  EXPECT_EQ(Compare({"few-base.json", "few-new.json", "--failure-rise", "150"}).exit_status, 2);
}

// A release: firmware 1.4.2 on two boards, 1.5.0 on those and a third,
// 2.5 s slower on each from cycle 250. Each board is compared with itself and
// the boards pooled; the third board, on one side only, is named and left out.
// The same reports grouped by their firmware (--by) give the same answer.
TEST_F(CliCompareTest, SeveralReportsASideAreComparedBoardByBoardAndPooled) {
  const auto with_firmware = [&](const std::string& path, const std::vector<std::optional<double>>& boots,
                                 const std::string& board, const std::string& firmware) {
    WriteReport(dir.path() + "/" + path, boots, board);
    json report = json::parse(ReadFile(dir.path() + "/" + path));
    report["meta"] = {{"firmware", firmware}};
    std::ofstream(dir.path() + "/" + path) << report.dump();
  };
  with_firmware("a-old.json", Boots(11), "board01", "1.4.2");
  with_firmware("b-old.json", Boots(12), "board02", "1.4.2");
  with_firmware("a-new.json", Boots(13, 2.5), "board01", "1.5.0");
  with_firmware("b-new.json", Boots(14, 2.5), "board02", "1.5.0");
  with_firmware("c-new.json", Boots(15, 2.5), "board03", "1.5.0");
  const auto pooled = Compare({"--base", "a-old.json", "b-old.json", "--new", "a-new.json", "b-new.json", "c-new.json",
                               "--html", "pooled.html"});
  EXPECT_EQ(pooled.exit_status, 1) << pooled.out << pooled.err;
  for (const char* line :
       {"BASE: 2 reports of 2 boards, 1000 cycles, 0 failed, 1000 boots timed\n",
        "board board01 (1 report BASE, 1 report NEW): median NEW +", "board board03: ran only on NEW, not compared\n",
        "boot time, the boards pooled (each board's median shift weighted by the inverse of its "
        "variance): NEW +",
        "Cochran-Mantel-Haenszel", "REGRESSION: NEW is slower than BASE"}) {
    EXPECT_NE(pooled.out.find(line), std::string::npos) << line << "\n" << pooled.out;
  }
  EXPECT_NE(ReadFile(dir.path() + "/pooled.html").find("<h1 id=\"verdict\">REGRESSION</h1>"), std::string::npos);
  const auto by =
      Compare({"a-old.json", "b-old.json", "a-new.json", "b-new.json", "c-new.json", "--by", "firmware=1.4.2,1.5.0"});
  EXPECT_EQ(by.exit_status, 1) << by.out << by.err;
  EXPECT_EQ(by.out, pooled.out.substr(0, pooled.out.find("wrote pooled.html")));
  // The same firmware on both sides: no regression.
  const auto none = Compare({"--base", "a-old.json", "b-old.json", "--new", "base.json", "same.json"});
  EXPECT_EQ(none.exit_status, 2) << none.out;  // base.json and same.json are board07: no board on both sides
  EXPECT_NE(none.err.find("no board ran on both sides"), std::string::npos) << none.err;
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--base", "a-old.json"}, "give both --base and --new"},
           {{"a-old.json", "a-new.json", "--by", "firmware"}, "--by takes KEY=BASE,NEW"},
           {{"a-old.json", "a-new.json", "--by", "firmware=9,1.5.0"}, "no report has firmware=9"},
       }) {
    const auto refused = Compare(args);
    EXPECT_EQ(refused.exit_status, 2) << message;
    EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
  }
}

// Two runs on two boards: compared as asked, with a warning that it is the
// boards that differ as much as anything.
TEST_F(CliCompareTest, WarnsWhenBaseAndNewRanOnDifferentBoards) {
  WriteReport(dir.path() + "/other-board.json", Boots(2), "board08");
  const auto result = Compare({"base.json", "other-board.json"});
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("warning: BASE ran on board07 and NEW on board08"), std::string::npos) << result.out;
  EXPECT_EQ(Compare({"base.json", "same.json"}).out.find("warning:"), std::string::npos);
}

// Too few boots for the interval to hold its error rate: neither a
// regression nor a pass, but status 3 and the page says so; failures still
// decide at any size.
TEST_F(CliCompareTest, TooFewBootsAreInconclusiveNeverAPass) {
  WriteReport(dir.path() + "/one.json", {10.0}, "board07");
  WriteReport(dir.path() + "/one-slower.json", {10.001}, "board08");
  WriteReport(dir.path() + "/two.json", {10.0, 10.2}, "board09");
  WriteReport(dir.path() + "/three-hung.json", {std::nullopt, std::nullopt, std::nullopt, 10.0}, "board10");
  const auto single = Compare({"one.json", "one-slower.json", "--html", "single.html"});
  EXPECT_EQ(single.exit_status, 3) << single.out << single.err;
  EXPECT_NE(single.out.find("\nINCONCLUSIVE: "), std::string::npos) << single.out;
  EXPECT_NE(single.out.find("BASE timed 1 boot, NEW 1 boot;"), std::string::npos) << single.out;
  EXPECT_EQ(single.out.find("REGRESSION"), std::string::npos) << single.out;
  EXPECT_NE(ReadFile(dir.path() + "/single.html").find("<h1 id=\"verdict\">INCONCLUSIVE</h1>"), std::string::npos);
  EXPECT_EQ(Compare({"base.json", "two.json"}).exit_status, 3);
  EXPECT_EQ(Compare({"two.json", "base.json"}).exit_status, 3);
  EXPECT_EQ(Compare({"base.json", "three-hung.json"}).exit_status, 1);  // 3 hangs in 4 against none in 500
}

TEST_F(CliCompareTest, HelpSaysWhatTheExitStatusMeans) {
  const auto result = Compare({"--help"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.out.find("Usage: cycle-monitor compare BASE.json NEW.json [--html FILE] [--tolerance SECONDS]"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Exit status 1 when NEW is slower than BASE"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("3 (INCONCLUSIVE) when neither is shown"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace cycle_monitor_test
