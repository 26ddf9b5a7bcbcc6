// The countdown as the tests expect to see it, built from the application's
// own contract (app/countdown_contract.h), so no test keeps a copy of the text.
#pragma once

#include <string>
#include <vector>

#include "app/countdown_contract.h"

namespace countdown_test {

// "Press ESC in <seconds> second to terminal stress...", without a line end.
inline std::string PromptText(int seconds) {
  return countdown::kPromptHead + std::to_string(seconds) + countdown::kPromptTail;
}

// One prompt as the console sends it: the firmware's console ends the
// application's "\n" with a carriage return before it.
inline std::string PromptLine(int seconds) { return PromptText(seconds) + "\r\n"; }

// The same line in the firmware's 16-bit text, as OutputString receives it.
inline std::u16string WidePromptLine(int seconds) {
  const std::string line = PromptLine(seconds);
  return std::u16string(line.begin(), line.end());
}

// The seconds of every prompt of a countdown nothing stopped, in order.
inline std::vector<int> WholeCountdown() {
  std::vector<int> seconds;
  for (int s = countdown::kFirstPromptSeconds; s >= countdown::kLastPromptSeconds; --s) seconds.push_back(s);
  return seconds;
}

}  // namespace countdown_test
