/*
 * Keeps the latest part of a byte stream as timed chunks and writes a slice of it back out. Add
 * counts every byte in offset_, even those it drops, so a chunk's offset is a position in the
 * whole stream, which WriteWindow compares with from_offset.
 */
#include "tools/cycle-monitor/evidence/recent_output.h"

#include "tools/cycle-monitor/evidence/console_log.h"

namespace cycle_monitor {

void RecentOutput::Add(double time, std::string_view bytes) {
  if (bytes.empty()) return;
  offset_ += bytes.size();
  if (capacity_ <= kChunkCost) return;
  if (bytes.size() > capacity_ - kChunkCost) bytes = bytes.substr(bytes.size() - (capacity_ - kChunkCost));
  // Bytes arriving within a few milliseconds share a chunk.
  if (!chunks_.empty() && time - chunks_.back().time < 0.01 && chunks_.back().bytes.size() < 4096) {
    chunks_.back().bytes.append(bytes);
  } else {
    // offset_ already includes this piece: at 1000 with 200 bytes kept, the chunk starts at 800.
    chunks_.push_back({time, offset_ - bytes.size(), std::string(bytes)});
    used_ += kChunkCost;
  }
  used_ += bytes.size();
  while (used_ > capacity_ && !chunks_.empty()) {
    used_ -= chunks_.front().bytes.size() + kChunkCost;
    chunks_.pop_front();
  }
}

void RecentOutput::WriteWindow(double from, double to, std::uint64_t from_offset, std::ostream& out) const {
  TimestampedLog log(out);
  for (const Chunk& chunk : chunks_) {
    if (chunk.time < from || chunk.time > to || chunk.offset + chunk.bytes.size() <= from_offset) continue;
    std::string_view bytes = chunk.bytes;
    // A chunk at 800 asked for from 850 loses its first 50 bytes.
    if (chunk.offset < from_offset) bytes.remove_prefix(from_offset - chunk.offset);
    log.Write(chunk.time, bytes);
  }
}

}  // namespace cycle_monitor
