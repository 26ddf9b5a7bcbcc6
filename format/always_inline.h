// The steps of the walk are small and run for every character or directive:
// inlined into the walk, their state stays in registers.
#pragma once

#define FORMAT_ALWAYS_INLINE inline __attribute__((always_inline))

// Cold paths (text and value fields, copies between widths) are compiled for
// size: the firmware image is flashed and measured, and they run rarely.
#define FORMAT_COLD __attribute__((minsize))
