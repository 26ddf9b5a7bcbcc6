/*
 * Renders the caller's 8-bit format into a wide buffer on the stack, then prints it behind the
 * prefix in one call.
 */
#include "app/report_line.h"

#include "app/journal_layout.h"
#include "console/console_print.h"
#include "format/format.h"

VOID EFIAPI ReportLine(const CHAR8* format, ...) {
  CHAR16 line[REPORT_LINE_CHARACTERS];
  VA_LIST arguments;
  VA_START(arguments, format);
  FormatBufferArgs(line, REPORT_LINE_CHARACTERS, FORMAT_OUTPUT_WIDE, format, arguments);
  VA_END(arguments);
  ConsolePrint(u"%a%s\n", journal_layout::kLinePrefix, line);
}
