"""The man pages say what --help says: the same options with the same value
names (cycle-monitor's report subcommand in its own REPORT section), every
positional in the SYNOPSIS, and `man --warnings` finds nothing to say.

Environment: CYCLE_MONITOR, QEMU_BOOT and LABGRID_RUNNER (the programs of the
build tree), MAN_DIR (the built pages, cycle-monitor.1.gz, qemu-boot.1.gz and
reboot-stress-labgrid.1.gz).
"""

import gzip
import os
import pathlib
import tempfile
import unittest

from help_text import help_options, man_options, man_sections, render_man_page, run_help

MAN_DIR = pathlib.Path(os.environ["MAN_DIR"])

# Each page, the help texts it documents, and the man section of each: the
# program's own options are in every section but the subcommands'.
PAGES = [
    ("cycle-monitor.1.gz", [([os.environ["CYCLE_MONITOR"]], None),
                            ([os.environ["CYCLE_MONITOR"], "report"], "REPORT"),
                            ([os.environ["CYCLE_MONITOR"], "compare"], "COMPARE")]),
    ("qemu-boot.1.gz", [([os.environ["QEMU_BOOT"]], None)]),
    ("reboot-stress-labgrid.1.gz", [([os.environ["LABGRID_RUNNER"]], None),
                                    ([os.environ["LABGRID_RUNNER"], "power-cycle"], "POWER-CYCLE")]),
]


def documented_options(sections, section, subcommand_sections):
    if section is not None:
        return man_options(sections.get(section, []))
    options = set()
    for name, lines in sections.items():
        if name not in subcommand_sections:
            options |= man_options(lines)
    return options


def drift(help_text, page_text, section, subcommand_sections):
    """What only --help has, and what only the man page has."""
    wanted, _ = help_options(help_text)
    documented = documented_options(man_sections(page_text), section, subcommand_sections)
    return wanted - documented, documented - wanted


class ManPagesTest(unittest.TestCase):
    def test_options_are_those_of_help(self):
        for page, helps in PAGES:
            text, _ = render_man_page(str(MAN_DIR / page))
            subcommand_sections = {section for _, section in helps if section}
            for command, section in helps:
                with self.subTest(page=page, command=" ".join(command[1:]) or "main"):
                    help_text = run_help(command)
                    wanted, _ = help_options(help_text)
                    self.assertGreater(len(wanted), 2, help_text)
                    only_help, only_page = drift(help_text, text, section, subcommand_sections)
                    self.assertEqual(only_help, set(), f"in --help, not in {page}")
                    self.assertEqual(only_page, set(), f"in {page}, not in --help")

    def test_positionals_are_in_the_synopsis(self):
        for page, helps in PAGES:
            text, _ = render_man_page(str(MAN_DIR / page))
            synopsis = "\n".join(man_sections(text).get("SYNOPSIS", []))
            for command, _ in helps:
                _, positionals = help_options(run_help(command))
                for positional in positionals:
                    with self.subTest(page=page, positional=positional):
                        self.assertIn(positional, synopsis)

    def test_man_finds_no_warnings(self):
        for page, _ in PAGES:
            with self.subTest(page=page):
                text, warnings = render_man_page(str(MAN_DIR / page))
                self.assertEqual(warnings, "")
                self.assertIn("EXIT STATUS", text)

    def test_a_drift_either_way_is_seen(self):
        help_text = run_help([os.environ["QEMU_BOOT"]])
        page_text, _ = render_man_page(str(MAN_DIR / "qemu-boot.1.gz"))
        lines = page_text.splitlines()
        # The man page without --fresh-vars (its term and its description),
        # then with a value name the program does not use.
        at = next(i for i, line in enumerate(lines) if line.strip() == "--fresh-vars")
        without = "\n".join(lines[:at] + lines[at + 2:])
        self.assertEqual(drift(help_text, without, None, set()), ({"--fresh-vars"}, set()))
        renamed = page_text.replace("--ovmf-code FILE", "--ovmf-code PATH")
        self.assertEqual(drift(help_text, renamed, None, set()), ({"--ovmf-code FILE"}, {"--ovmf-code PATH"}))

    def test_a_broken_page_is_warned_about(self):
        with tempfile.TemporaryDirectory() as scratch:
            page = pathlib.Path(scratch, "broken.1.gz")
            with gzip.open(MAN_DIR / "qemu-boot.1.gz", "rt") as original:
                page.write_bytes(gzip.compress((original.read() + ".UNKNOWNMACRO\n").encode()))
            _, warnings = render_man_page(str(page))
            self.assertIn("UNKNOWNMACRO", warnings)


if __name__ == "__main__":
    unittest.main(verbosity=2)
