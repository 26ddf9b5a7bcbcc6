#include "tools/cycle-monitor/consoles/lava_log_console.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <asio.hpp>

namespace cycle_monitor {
namespace {

// Events passed on between two turns of the loop, which may have a signal to handle.
constexpr std::size_t kEventsATurn = 4096;

}  // namespace

std::optional<std::string> LavaLogConsole::Open(asio::io_context& io) {
  io_ = &io;
  if (!job_path_.empty()) {
    // The job first: a log and a job both wrong are refused for the job.
    std::error_code code;
    std::string error;
    const std::string cannot = "cannot read the LAVA job " + job_path_ + ": ";
    if (std::filesystem::is_directory(job_path_, code)) return cannot + "not a file";
    std::ifstream job(job_path_, std::ios::binary);
    if (!job) return cannot + std::strerror(errno);
    if (!ReadLavaJob(job, job_, error)) return cannot + error;
  }
  const std::string cannot = "cannot read the LAVA log " + (path_ == "-" ? "on standard input" : path_) + ": ";
  std::string error;
  if (path_ == "-") {
    if (!ReadLavaLog(std::cin, log_, error)) return cannot + error;
    return std::nullopt;
  }
  std::error_code code;
  if (std::filesystem::is_directory(path_, code)) return cannot + "not a file";
  std::ifstream file(path_, std::ios::binary);
  if (!file) return cannot + std::strerror(errno);
  if (!ReadLavaLog(file, log_, error)) return cannot + error;
  return std::nullopt;
}

ConsoleTraits LavaLogConsole::Traits() const {
  std::map<std::string, std::string> meta = job_.meta;
  if (!log_.job_id.empty()) meta[kLavaJobMetaKey] = log_.job_id;
  // What the job was, before its cycles: "LAVA job 42: 2 cycles asked, firmware 1.4.2".
  std::string notice;
  if (!log_.job_id.empty() || job_.cycles || job_.meta.contains("firmware")) {
    notice = log_.job_id.empty() ? "the LAVA job" : "LAVA job " + log_.job_id;
    std::string said;
    if (job_.cycles) said = std::to_string(*job_.cycles) + (*job_.cycles == 1 ? " cycle" : " cycles") + " asked";
    if (const auto firmware = job_.meta.find("firmware"); firmware != job_.meta.end()) {
      said += (said.empty() ? "" : ", ") + ("firmware " + firmware->second);
    }
    if (!said.empty()) notice += ": " + said;
  }
  // The first boot is timed from the lab's power-on mark, if the log has one.
  return {.boot_seen_from_power_on = false,
          .may_join_mid_countdown = false,
          .can_type = false,
          .real_time = false,
          .notice = notice,
          .stop_requested = log_.esc_typed,
          .started_at = log_.started_at,
          .record_failed = JobFailure(log_),
          .cycles_asked = job_.cycles,
          .meta = std::move(meta)};
}

void LavaLogConsole::Start(ConsoleHandlers handlers) {
  handlers_ = std::move(handlers);
  asio::post(*io_, [this] { FeedSome(); });
}

void LavaLogConsole::FeedSome() {
  for (std::size_t fed = 0; fed < kEventsATurn && next_ < log_.events.size(); ++fed) {
    if (closed_) return;
    const LavaLogEvent& event = log_.events[next_++];
    time_ = event.time;
    switch (event.kind) {
      case LavaLogEvent::Kind::kConsole: handlers_.bytes(event.time, event.text); break;
      case LavaLogEvent::Kind::kPowerOn: handlers_.mark(event.time, "power-on"); break;
      case LavaLogEvent::Kind::kEsc: handlers_.mark(event.time, "esc"); break;
      case LavaLogEvent::Kind::kStopSeen: handlers_.mark(event.time, "stop-seen"); break;
      case LavaLogEvent::Kind::kClock: handlers_.mark(event.time, "tick"); break;
    }
  }
  if (closed_) return;
  if (next_ < log_.events.size()) {
    asio::post(*io_, [this] { FeedSome(); });
    return;
  }
  handlers_.ended(time_, "end of the log", false);
}

}  // namespace cycle_monitor
