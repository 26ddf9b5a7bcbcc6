// Makes a new, empty cycle journal at its full size: a header with a new run
// identity and every slot empty, so the machine only ever overwrites it.
#pragma once

#include <cstdint>
#include <string>

namespace journal {

// A random run identity, as an upper-case 8-4-4-4-12 GUID.
std::string NewRunId();
bool IsRunId(const std::string& text);

// The journal's bytes: the header block and `records` empty slots.
std::string NewJournal(const std::string& run, std::uint64_t records);

// Writes a new journal to `path`, through a temporary file beside it renamed
// into place, so a failed write never leaves half a journal. False with a
// one-line `error`.
bool WriteNewJournal(const std::string& path, const std::string& run, std::uint64_t records, std::string& error);

}  // namespace journal
