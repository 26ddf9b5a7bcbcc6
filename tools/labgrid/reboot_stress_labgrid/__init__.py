"""reboot-stress for labgrid: RebootStressStrategy switches a target off and
on and hands its console to cycle-monitor, which counts, times and stops the
reboot cycle; `reboot-stress-labgrid` runs that from the command line.

An environment file loads it with `imports: [reboot_stress_labgrid]`.
"""

from .strategy import RebootStressStrategy, Status
from .monitor_run import SetupError

__all__ = ["RebootStressStrategy", "SetupError", "Status"]
