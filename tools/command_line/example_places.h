// Where the help's examples find the image and put their own files, so that
// an example copied from --help runs as it is: in the build tree the image
// lies beside the program (build/reboot-stress.img next to build/cycle-monitor);
// installed, it lies in PREFIX/share/reboot-stress for PREFIX/bin/PROGRAM.
#pragma once

#include <string>
#include <string_view>

namespace command_line {

struct ExamplePlaces {
  std::string image_dir;  // the folder of reboot-stress.img: "build", "/usr/share/reboot-stress"
  std::string work_dir;   // where an example keeps what it makes: "build", or "~" installed
};

// The places for a program at `program` (its resolved path), run from `current_dir`:
// paths under the current directory are named relative to it, as a user types them.
ExamplePlaces ExamplePlacesFor(const std::string& program, const std::string& current_dir);

// The places for this running program (/proc/self/exe).
ExamplePlaces ThisProgramsExamplePlaces();

// `text` with "@IMAGE_DIR@" and "@WORK_DIR@" replaced by `places`.
std::string WithExamplePlaces(std::string_view text, const ExamplePlaces& places);

}  // namespace command_line
