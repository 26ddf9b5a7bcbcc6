#include "tools/cycle-monitor/consoles/lava_log_console.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <asio.hpp>

namespace cycle_monitor {
namespace {

// Events passed on between two turns of the loop, which may have a signal to handle.
constexpr std::size_t kEventsATurn = 4096;

// An event in the spool: its kind, time and the length of its text, then the text.
struct SpooledEvent {
  LavaLogEvent::Kind kind;
  double time;
  std::uint32_t length;
};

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
  std::ifstream file;
  if (path_ != "-") {
    std::error_code code;
    if (std::filesystem::is_directory(path_, code)) return cannot + "not a file";
    file.open(path_, std::ios::binary);
    if (!file) return cannot + std::strerror(errno);
  }
  // Removed as soon as made: nothing is left behind, however the run ends.
  spool_.reset(std::tmpfile());
  if (!spool_) return "cannot make a temporary file for the LAVA log's events: " + std::string(std::strerror(errno));
  bool written = true;
  const auto spool = [&](LavaLogEvent&& event) {
    const SpooledEvent head{event.kind, event.time, static_cast<std::uint32_t>(event.text.size())};
    written = written && std::fwrite(&head, sizeof head, 1, spool_.get()) == 1 &&
              std::fwrite(event.text.data(), 1, event.text.size(), spool_.get()) == event.text.size();
  };
  std::string error;
  if (!ReadLavaLog(path_ == "-" ? std::cin : file, log_, error, spool)) return cannot + error;
  if (!written || std::fflush(spool_.get()) != 0 || std::fseek(spool_.get(), 0, SEEK_SET) != 0) {
    return "cannot keep the LAVA log's events in a temporary file: " + std::string(std::strerror(errno));
  }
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

void LavaLogConsole::Close() {
  closed_ = true;
  spool_.reset();
}

void LavaLogConsole::FeedSome() {
  SpooledEvent head{};
  std::string text;
  for (std::size_t fed = 0; fed < kEventsATurn; ++fed) {
    if (closed_) return;
    const bool more = std::fread(&head, sizeof head, 1, spool_.get()) == 1;
    if (!more && !std::ferror(spool_.get())) {
      handlers_.ended(time_, "end of the log", false);
      return;
    }
    if (more) text.resize(head.length);
    if (!more || std::fread(text.data(), 1, text.size(), spool_.get()) != text.size()) {
      handlers_.ended(time_, "the LAVA log's events could not be read back", true);
      return;
    }
    time_ = head.time;
    switch (head.kind) {
      case LavaLogEvent::Kind::kConsole: handlers_.bytes(head.time, text); break;
      case LavaLogEvent::Kind::kPowerOn: handlers_.mark(head.time, "power-on"); break;
      case LavaLogEvent::Kind::kEsc: handlers_.mark(head.time, "esc"); break;
      case LavaLogEvent::Kind::kStopSeen: handlers_.mark(head.time, "stop-seen"); break;
      case LavaLogEvent::Kind::kClock: handlers_.mark(head.time, "tick"); break;
    }
  }
  if (closed_) return;
  asio::post(*io_, [this] { FeedSome(); });
}

}  // namespace cycle_monitor
