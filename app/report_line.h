// One line of the application's own on the console: "reboot-stress: ", the
// 8-bit `format` rendered with its arguments, and a line end. 8-bit formats
// keep the image small; the console still gets 16-bit text.
#pragma once
#include "firmware/uefi.h"

// Longest line shown, in characters, the prefix and line end included.
#define REPORT_LINE_CHARACTERS 256

VOID EFIAPI ReportLine(const CHAR8* format, ...);
