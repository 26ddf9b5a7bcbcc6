// Everything the system uses from the firmware, in one include.
#pragma once
#include "firmware/acpi_fpdt.h"
#include "firmware/acpi_tables.h"
#include "firmware/device_path.h"
#include "firmware/device_protocols.h"
#include "firmware/file_protocol.h"
#include "firmware/loaded_image.h"
#include "firmware/simple_file_system.h"
#include "firmware/simple_text_input.h"
#include "firmware/simple_text_output.h"
#include "firmware/system_table.h"
#include "firmware/uefi_status.h"
#include "firmware/uefi_types.h"
