"""The command line of the LAVA tools: argparse's, except that a bad command
line is one line on standard error and exit status 2, as everywhere here."""

import argparse
import sys


class OneLineParser(argparse.ArgumentParser):
    def error(self, message):
        # Named by the script alone, sub-command parsers too ("render.py: ...").
        print(f"{self.prog.split()[0]}: {message}", file=sys.stderr)
        sys.exit(2)
