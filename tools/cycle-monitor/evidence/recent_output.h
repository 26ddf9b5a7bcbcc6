// A bounded buffer of a console's recent output, from which a failed
// cycle's log is cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>

namespace cycle_monitor {

class RecentOutput {
 public:
  explicit RecentOutput(std::size_t capacity = 1 << 20) : capacity_(capacity) {}
  void Add(double time, std::string_view bytes);
  // Writes the output that arrived between `from` and `to`, and not before
  // stream offset `from_offset`, as a timestamped log.
  void WriteWindow(double from, double to, std::uint64_t from_offset, std::ostream& out) const;
  std::uint64_t offset() const { return offset_; }  // bytes seen so far
  std::size_t RetainedBytes() const { return used_; }

 private:
  struct Chunk {
    double time;
    std::uint64_t offset;
    std::string bytes;
  };
  // Each chunk also costs its bookkeeping: count it, so byte-by-byte input
  // cannot outgrow the capacity.
  static constexpr std::size_t kChunkCost = sizeof(Chunk) + 16;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::uint64_t offset_ = 0;
  std::deque<Chunk> chunks_;
};

}  // namespace cycle_monitor
