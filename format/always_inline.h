// The steps of the walk are small and run for every character or directive:
// inlined into the walk, their state stays in registers.
#pragma once

#define FORMAT_ALWAYS_INLINE inline __attribute__((always_inline))
