// Reaches up into the run: the layering check must refuse it.
#include "tools/cycle-monitor/session.h"
