"""The man pages say what --help says: the same options with the same value
names, each once (each subcommand of cycle-monitor in its own section),
every positional in the SYNOPSIS, and `man --warnings` finds nothing to say.
The build writes the option lists of cycle-monitor's and qemu-boot's pages
from --help (packaging/help_docs.py), which refuses a template that drifted
from it. docs/cycle-monitor.md names every option of cycle-monitor's --help
and no other.

Environment: CYCLE_MONITOR, QEMU_BOOT and LABGRID_RUNNER (the programs of the
build tree), MAN_DIR (the built pages, cycle-monitor.1.gz, qemu-boot.1.gz and
reboot-stress-labgrid.1.gz).
"""

import collections
import gzip
import os
import pathlib
import re
import subprocess
import tempfile
import unittest

from help_text import help_options, man_options, man_sections, render_man_page, run_help, subcommands

MAN_DIR = pathlib.Path(os.environ["MAN_DIR"])
SOURCE = pathlib.Path(__file__).resolve().parents[2]
HELP_DOCS = SOURCE / "packaging" / "help_docs.py"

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
    """The options a page describes for one command, as often as it does."""
    if section is not None:
        return man_options(sections.get(section, []))
    options = []
    for name, lines in sections.items():
        if name not in subcommand_sections:
            options += man_options(lines)
    return options


def drift(help_text, page_text, section, subcommand_sections):
    """What only --help has, what only the man page has, and what the page
    describes more than once."""
    wanted, _ = help_options(help_text)
    documented = documented_options(man_sections(page_text), section, subcommand_sections)
    twice = {option for option, count in collections.Counter(documented).items() if count > 1}
    return wanted - set(documented), set(documented) - wanted, twice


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
                    only_help, only_page, twice = drift(help_text, text, section, subcommand_sections)
                    self.assertEqual(only_help, set(), f"in --help, not in {page}")
                    self.assertEqual(only_page, set(), f"in {page}, not in --help")
                    self.assertEqual(twice, set(), f"described more than once in {page}")

    def test_every_subcommand_has_its_section(self):
        # The subcommands --help names are those the page documents.
        for page, helps in PAGES:
            program = pathlib.Path(helps[0][0][0]).name
            with self.subTest(page=page):
                named = {name.upper() for name in subcommands(run_help(helps[0][0]), program)}
                self.assertEqual(named, {section for _, section in helps if section})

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
        self.assertEqual(drift(help_text, without, None, set()), ({"--fresh-vars"}, set(), set()))
        renamed = page_text.replace("--ovmf-code FILE", "--ovmf-code PATH")
        self.assertEqual(drift(help_text, renamed, None, set()),
                         ({"--ovmf-code FILE"}, {"--ovmf-code PATH"}, set()))
        twice = "\n".join(lines[:at + 2] + lines[at:])
        self.assertEqual(drift(help_text, twice, None, set()), (set(), set(), {"--fresh-vars"}))

    def test_a_broken_page_is_warned_about(self):
        with tempfile.TemporaryDirectory() as scratch:
            page = pathlib.Path(scratch, "broken.1.gz")
            with gzip.open(MAN_DIR / "qemu-boot.1.gz", "rt") as original:
                page.write_bytes(gzip.compress((original.read() + ".UNKNOWNMACRO\n").encode()))
            _, warnings = render_man_page(str(page))
            self.assertIn("UNKNOWNMACRO", warnings)


class GeneratorTest(unittest.TestCase):
    """help_docs.py refuses a man page template that drifted from --help, in
    one line naming the drift, and writes nothing."""

    def test_a_template_that_drifted_is_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            help_file = scratch / "help.txt"
            help_file.write_text(run_help([os.environ["QEMU_BOOT"]]))
            template = (SOURCE / "packaging/man/qemu-boot.1.scd").read_text()
            self.assertEqual(template.count("\n*--fresh-vars*\n"), 1)
            entry = re.search(r"\n(\*--fresh-vars\*\n(?:\t.*\n)+)", template).group(1)
            cases = [
                ("an option --help lacks", template.replace("*--fresh-vars*", "*--stale-vars*"),
                 "--stale-vars is described under '; options of qemu-boot', but `qemu-boot --help` has no such"),
                ("an option described twice", template.replace(entry, entry + "\n" + entry),
                 "--fresh-vars is described twice"),
                ("a value name written by hand", template.replace("*--ovmf-code*\n", "*--ovmf-code* _PATH_\n"),
                 "its value name comes from --help"),
            ]
            for what, text, message in cases:
                with self.subTest(what):
                    (scratch / "page.scd").write_text(text)
                    out = scratch / "out.scd"
                    result = subprocess.run(["/usr/bin/python3", str(HELP_DOCS), "man", str(scratch / "page.scd"),
                                             str(out), f"--help-text=qemu-boot={help_file}"],
                                            capture_output=True, text=True, timeout=60, check=False)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertFalse(out.exists())

    def test_an_option_without_prose_gets_the_words_of_help(self):
        # A new option reaches the page with the next build, before anyone
        # writes more about it.
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            help_text = run_help([os.environ["QEMU_BOOT"]])
            help_file = scratch / "help.txt"
            help_file.write_text(help_text)
            template = (SOURCE / "packaging/man/qemu-boot.1.scd").read_text()
            entry = re.search(r"\n(\*--fresh-vars\*\n(?:\t.*\n)+)", template).group(1)
            (scratch / "page.scd").write_text(template.replace(entry, ""))
            result = subprocess.run(["/usr/bin/python3", str(HELP_DOCS), "man", str(scratch / "page.scd"),
                                     str(scratch / "out.scd"), f"--help-text=qemu-boot={help_file}"],
                                    capture_output=True, text=True, timeout=60, check=False)
            self.assertEqual(result.returncode, 0, result.stderr)
            words = re.search(r"--fresh-vars\s{2,}(.*)", help_text).group(1).strip()
            self.assertIn(f"*--fresh-vars*\n\t{words}\n", (scratch / "out.scd").read_text())


class DocsTest(unittest.TestCase):
    """docs/cycle-monitor.md names the options of cycle-monitor's --help and
    of its subcommands', in the section of each subcommand, and no other."""

    SECTIONS = {"report": "## Many runs on one page", "compare": "## Comparing two runs"}
    # Every program's own.
    COMMON = {"-h", "--help", "--version"}
    OPTION = r"(?<![\w-])(--[a-z][\w-]*)"

    @classmethod
    def given_options(cls, text):
        """The options the guide gives cycle-monitor (or qemu-boot): in a
        code span that begins with an option (`--cycles N`), and on the
        command lines of its examples; other programs' options (ctest's,
        lavacli's) are theirs."""
        found = set()
        for span in re.findall(r"`(--[^`]*)`", text):
            found |= set(re.findall(cls.OPTION, span))
        for line in text.splitlines():
            words = line.strip().removeprefix("$ ").split()
            if words and pathlib.Path(words[0]).name in ("cycle-monitor", "qemu-boot"):
                command = line.split("|")[0]
                found |= set(re.findall(cls.OPTION, command))
        return found

    def test_the_guide_names_the_options_of_help(self):
        text = (SOURCE / "docs/cycle-monitor.md").read_text()
        monitor = os.environ["CYCLE_MONITOR"]
        # qemu-boot's options appear where the guide shows it serving a console.
        every = {option.split(" ")[0] for option in help_options(run_help([os.environ["QEMU_BOOT"]]))[0]}
        commands = [([monitor], None)] + [([monitor, name], heading) for name, heading in self.SECTIONS.items()]
        self.assertEqual(subcommands(run_help([monitor]), "cycle-monitor"), set(self.SECTIONS))
        for command, heading in commands:
            names = {option.split(" ")[0] for option in help_options(run_help(command))[0]} - self.COMMON
            every |= names | self.COMMON
            section = text if heading is None else text.split(heading, 1)[1].split("\n## ", 1)[0]
            named = set(re.findall(self.OPTION, section))
            with self.subTest(command=" ".join(command[1:]) or "main"):
                self.assertEqual(names - named, set(), "in --help, not in docs/cycle-monitor.md")
        stale = self.given_options(text) - every
        self.assertEqual(stale, set(), "in docs/cycle-monitor.md, in no --help")

if __name__ == "__main__":
    unittest.main(verbosity=2)
