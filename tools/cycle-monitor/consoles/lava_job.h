// What a LAVA job's definition says of the run it asked for: the YAML as it
// was submitted (render.py's output, or `lavacli jobs definition ID`). Its
// metadata carries the cycles the job's monitors count ("reboot-stress.cycles",
// as the job templates write it) and the lab's own labels, such as the
// firmware under test, which the log of the job does not repeat.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>

namespace cycle_monitor {

struct LavaJob {
  // Whole cycles before the stop; none when the metadata does not say or
  // asks for none (the stop at the first countdown).
  std::optional<std::uint64_t> cycles;
  // The other metadata of a plain value, under keys a --meta key may have
  // (letters, digits, '_', '.', '-'); others are left out.
  std::map<std::string, std::string> meta;
};

// The metadata key of the cycles, as tools/lava/jobs writes it.
inline constexpr char kLavaCyclesKey[] = "reboot-stress.cycles";

// Reads a job definition; false with a one-line `error` when it is not YAML,
// not a job (a mapping with actions), or its metadata cannot be taken.
bool ReadLavaJob(std::istream& in, LavaJob& job, std::string& error);

}  // namespace cycle_monitor
