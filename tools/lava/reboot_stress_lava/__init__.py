"""The LAVA side of reboot-stress: the countdown as the LAVA files take it
from app/countdown_contract.h, the job and device rendering, the checks of a
job's results (from lava-run's log or lava-server's API) and the lab on
loopback. The scripts in tools/lava are thin commands over these modules."""
