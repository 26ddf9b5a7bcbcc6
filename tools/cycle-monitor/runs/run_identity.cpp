/*
 * Compares and words runs by their report context alone; verdicts and cycles play no part.
 */
#include "tools/cycle-monitor/runs/run_identity.h"

namespace cycle_monitor {

// Two missing names count as equal; a missing and a given one do not.
bool SameRun(const RunRecord& a, const RunRecord& b) {
  const ReportContext& x = a.context;
  const ReportContext& y = b.context;
  return !x.started_at.empty() && x.started_at == y.started_at && x.name == y.name && x.host == y.host &&
         x.source == y.source;
}

std::string RunIdentityText(const RunRecord& run) {
  const ReportContext& c = run.context;
  return c.name.value_or(c.source) + (c.host.empty() ? "" : " on " + c.host) + ", started " + c.started_at;
}

}  // namespace cycle_monitor
