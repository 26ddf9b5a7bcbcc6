#include "format/status_names.h"

namespace format_engine {

const CHAR8 *const StatusNames[kStatusNameCount] = {
    "Success",                 //  0
    "Warning Unknown Glyph",   //  1
    "Warning Delete Failure",  //  2
    "Warning Write Failure",   //  3
    "Warning Buffer Too Small",
    "Warning Stale Data",
    "Load Error",  // error 1
    "Invalid Parameter",
    "Unsupported",
    "Bad Buffer Size",
    "Buffer Too Small",
    "Not Ready",
    "Device Error",
    "Write Protected",
    "Out of Resources",
    "Volume Corrupt",  // error 10
    "Volume Full",
    "No Media",
    "Media changed",
    "Not Found",
    "Access Denied",
    "No Response",
    "No mapping",
    "Time out",
    "Not started",
    "Already started",  // error 20
    "Aborted",
    "ICMP Error",
    "TFTP Error",
    "Protocol Error",
    "Incompatible Version",
    "Security Violation",
    "CRC Error",
    "End of Media",
    "Reserved (29)",
    "Reserved (30)",  // error 30
    "End of File",
    "Invalid Language",
    "Compromised Data",  // error 33
};

}  // namespace format_engine
