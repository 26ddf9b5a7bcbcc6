#include "tools/cycle-monitor/evidence/b.h"
