"""Bash completion of cycle-monitor and qemu-boot, as bash-completion loads
it: each case sources the completion file, checks `complete -p`, and calls the
completion function with COMP_WORDS and COMP_CWORD set as bash sets them, in a
scratch directory of known files. What `-<TAB>` offers is what --help lists,
for the program and for each subcommand its --help names; the build writes
those lists from --help (packaging/help_docs.py), which refuses a template
naming an option no --help has.

Environment: COMPLETION_DIR (the completion files the build wrote),
CYCLE_MONITOR and QEMU_BOOT (the built programs, whose --help lists the
options).
"""

import os
import pathlib
import shlex
import subprocess
import tempfile
import unittest

from help_text import group_options, help_options, run_help, subcommands

COMPLETION_DIR = pathlib.Path(os.environ["COMPLETION_DIR"])
SOURCE = pathlib.Path(__file__).resolve().parents[2]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def option_names(command):
    options, _ = help_options(run_help(command))
    return {option.split(" ")[0] for option in options}


def complete(words, cwd, env=None):
    """What completing the last of `words` offers (a set), and how the
    program's completion is registered."""
    program = words[0]
    script = f"""
source {shlex.quote(BASH_COMPLETION)}
source {shlex.quote(str(COMPLETION_DIR / program))}
registered=$(complete -p {shlex.quote(program)})
echo "$registered"
function=${{registered#*-F }}
function=${{function%% *}}
COMP_WORDS=({" ".join(shlex.quote(word) for word in words)})
COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))
COMP_LINE="${{COMP_WORDS[*]}}"
COMP_POINT=${{#COMP_LINE}}
COMPREPLY=()
"$function" "${{COMP_WORDS[0]}}" "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], capture_output=True, text=True,
                            cwd=cwd, env=dict(os.environ, **(env or {})), timeout=60, check=False)
    if result.returncode != 0:
        raise AssertionError(f"bash: status {result.returncode}: {result.stderr}")
    registered, *offered = result.stdout.splitlines()
    return {word for word in offered if word}, registered


class CompletionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.scratch.name)
        cls.cwd = root / "work"
        for name in ["run.json", "notes.txt", "page.html", "ovmf.fd", "disk.img"]:
            (cls.cwd / name).parent.mkdir(parents=True, exist_ok=True)
            (cls.cwd / name).write_text("")
        (cls.cwd / "logs").mkdir()
        # A command to find on PATH, and a hosts file to find a host in.
        tools = root / "tools"
        tools.mkdir()
        (tools / "fake-console-program").write_text("#!/bin/sh\n")
        (tools / "fake-console-program").chmod(0o755)
        (root / "hosts").write_text("192.0.2.7 console-server-07\n")
        cls.env = {"PATH": f"{tools}:{os.environ['PATH']}", "HOSTFILE": str(root / "hosts"), "HOME": str(root)}
        monitor = os.environ["CYCLE_MONITOR"]
        cls.monitor_options = option_names([monitor])
        cls.consoles = group_options(run_help([monitor]), "console")
        cls.subcommands = subcommands(run_help([monitor]), "cycle-monitor")
        cls.subcommand_options = {name: option_names([monitor, name]) for name in cls.subcommands}
        cls.qemu_boot_options = option_names([os.environ["QEMU_BOOT"]])

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def check(self, cases):
        for words, expected in cases:
            with self.subTest(words=words):
                offered, registered = complete(words, self.cwd, self.env)
                self.assertEqual(registered, f"complete -F _{words[0].replace('-', '_')} {words[0]}")
                self.assertEqual(offered, expected)

    def test_options_are_those_of_help(self):
        # Both ways: each option of --help offered, and nothing else, for the
        # program and for each of its subcommands.
        self.assertTrue({"--serial", "--qemu", "--replay"} <= self.consoles < self.monitor_options, self.consoles)
        self.assertEqual(self.subcommands, {"report", "compare"})
        self.check([
            (["cycle-monitor", "-"], self.monitor_options),
            *[(["cycle-monitor", name, "-"], options) for name, options in self.subcommand_options.items()],
            # After a subcommand's positionals and options too.
            (["cycle-monitor", "compare", "base.json", "--tolerance", "2", "-"], self.subcommand_options["compare"]),
            (["qemu-boot", "-"], self.qemu_boot_options),
        ])

    def test_cycle_monitor(self):
        files = {"run.json", "notes.txt", "page.html", "ovmf.fd", "disk.img", "logs"}
        self.check([
            # The first word: a subcommand or a console.
            (["cycle-monitor", ""], self.subcommands | self.consoles),
            (["cycle-monitor", "re"], {"report"}),
            (["cycle-monitor", "comp"], {"compare"}),
            # Exactly one console: the others are not offered after it.
            (["cycle-monitor", "--serial", "/dev/ttyS0", "--"],
             {option for option in self.monitor_options - self.consoles if option.startswith("--")}),
            (["cycle-monitor", "--cycles", "3", "--te"], {"--telnet"}),
            # Paths: any file, the right kind of file, a directory.
            (["cycle-monitor", "--replay", ""], files),
            (["cycle-monitor", "--lava-log", ""], files),
            (["cycle-monitor", "--qemu", "di"], {"disk.img"}),
            (["cycle-monitor", "--json", ""], {"run.json", "logs"}),
            (["cycle-monitor", "--html", ""], {"page.html", "logs"}),
            (["cycle-monitor", "--log-dir", ""], {"logs"}),
            (["cycle-monitor", "--qemu", "disk.img", "--ovmf-vars", ""], {"ovmf.fd", "logs"}),
            # Commands from PATH, hosts, speeds; numbers are the user's.
            (["cycle-monitor", "--exec", "fake-console-pro"], {"fake-console-program"}),
            (["cycle-monitor", "--serial", "/dev/ttyS0", "--on-hang", "fake-cons"], {"fake-console-program"}),
            (["cycle-monitor", "--tcp", "console-server-0"], {"console-server-07:"}),
            (["cycle-monitor", "--baud", "1152"], {"115200"}),
            (["cycle-monitor", "--cycles", ""], set()),
            # The report subcommand: its JSON, then its options' paths.
            (["cycle-monitor", "report", ""], {"run.json", "logs"}),
            (["cycle-monitor", "report", "run.json", "--html", ""], {"page.html", "logs"}),
            (["cycle-monitor", "report", "run.json", "--log-dir", ""], {"logs"}),
            # The compare subcommand: two JSON reports, its page, a number.
            (["cycle-monitor", "compare", ""], {"run.json", "logs"}),
            (["cycle-monitor", "compare", "run.json", ""], {"run.json", "logs"}),
            (["cycle-monitor", "compare", "run.json", "run.json", "--html", ""], {"page.html", "logs"}),
            (["cycle-monitor", "compare", "--tolerance", ""], set()),
        ])

    def test_qemu_boot(self):
        self.check([
            # The image first, then the state directory, options anywhere.
            (["qemu-boot", ""], {"run.json", "notes.txt", "page.html", "ovmf.fd", "disk.img", "logs"}),
            (["qemu-boot", "disk.img", ""], {"logs"}),
            (["qemu-boot", "--fresh-vars", "--ovmf-code", "ovmf.fd", "disk.img", ""], {"logs"}),
            (["qemu-boot", "disk.img", "logs", ""], set()),
            (["qemu-boot", "--ovmf-code", ""], {"ovmf.fd", "logs"}),
            (["qemu-boot", "--serial-tcp", ""], {"127.0.0.1:", "localhost:"}),
        ])


class GeneratorTest(unittest.TestCase):
    """help_docs.py refuses a completion template that names an option no
    --help has, and a subcommand list that is not --help's."""

    def test_a_template_that_drifted_is_refused(self):
        monitor = os.environ["CYCLE_MONITOR"]
        template = (SOURCE / "packaging/bash-completion/cycle-monitor.in").read_text()
        self.assertIn("        --html) _filedir html; return ;;\n", template)
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            helps = {}
            for key in ("cycle-monitor", "cycle-monitor report", "cycle-monitor compare"):
                path = scratch / (key.replace(" ", "-") + ".txt")
                path.write_text(run_help([monitor, *key.split()[1:]]))
                helps[key] = f"--help-text={key}={path}"
            # A main --help that names one more subcommand.
            more = scratch / "more.txt"
            more.write_text(run_help([monitor]).replace("\n", " `cycle-monitor frobnicate --help`: more.\n", 1))
            cases = [
                ("an option no --help has", template.replace("--html) _filedir html", "--htlm) _filedir html", 1),
                 list(helps.values()), "--htlm is in no --help given"),
                ("a subcommand --help names, without its --help", template,
                 [helps["cycle-monitor report"], helps["cycle-monitor compare"], f"--help-text=cycle-monitor={more}"],
                 "names the subcommands compare frobnicate report, the build gives the --help of compare report"),
            ]
            for what, text, arguments, message in cases:
                with self.subTest(what):
                    (scratch / "completion.in").write_text(text)
                    out = scratch / "completion"
                    result = subprocess.run(["/usr/bin/python3", str(SOURCE / "packaging/help_docs.py"), "completion",
                                             str(scratch / "completion.in"), str(out), *arguments],
                                            capture_output=True, text=True, timeout=60, check=False)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
