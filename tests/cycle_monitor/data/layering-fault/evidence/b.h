#include "tools/cycle-monitor/evidence/a.h"
