"""Reads the options out of a program's --help and out of its man page.

An option is written as its name and, if it takes one, its value's name:
"--baud BITS/S", "--secure-boot", "-h". Aliases ("-h,--help" in CLI11's
--help, "-h, --help" in argparse's and in the man page) count as options each.
"""

import os
import re
import subprocess

# "  -h,--help   Print ..." or "  --baud BITS/S   Serial ..." (CLI11's layout),
# "  -h, --help  show ..." (argparse's, which puts a long term's text below it);
# CLI11 marks a repeatable option "--meta KEY=VALUE ...".
HELP_OPTION = re.compile(r"^\s+(-[^\s,]+(?:, ?-[^\s,]+)*)(?: (\S+))?(?: \.\.\.)?(?:\s{2,}|$)")
HELP_POSITIONAL = re.compile(r"^\s+(\S+)(?:\s{2,}|$)")


def run_help(command):
    """The --help text of a command (a list of words)."""
    result = subprocess.run(command + ["--help"], capture_output=True, text=True, timeout=30, check=False)
    if result.returncode != 0 or result.stderr:
        raise AssertionError(f"{command} --help: status {result.returncode}, stderr {result.stderr!r}")
    return result.stdout


def help_options(text):
    """The options of a --help text, and its positionals."""
    options, positionals = set(), []
    in_positionals = False
    for line in text.splitlines():
        if not line.strip():
            in_positionals = False
            continue
        if line.strip().endswith(":") and not line.startswith(" "):
            in_positionals = line.strip() == "Positionals:"
            continue
        if in_positionals:
            match = HELP_POSITIONAL.match(line)
            if match:
                positionals.append(match.group(1))
            continue
        match = HELP_OPTION.match(line)
        if match:
            value = f" {match.group(2)}" if match.group(2) else ""
            for name in match.group(1).split(","):
                options.add(name.strip() + value)
        elif line.lstrip().startswith(("Examples:", "Exit status:")):
            break
    return options, positionals


def group_options(text, group):
    """The option names of one of CLI11's option groups ("[Option Group:
    console]") in a --help text."""
    names, inside = set(), False
    for line in text.splitlines():
        if line.strip().startswith("[Option Group:"):
            inside = line.strip() == f"[Option Group: {group}]"
            continue
        if inside and line and not line.startswith(" "):
            inside = False
        match = HELP_OPTION.match(line) if inside else None
        if match:
            names |= {name.strip() for name in match.group(1).split(",")}
    return names


def render_man_page(path, width=200):
    """The man page as `man` shows it (plain text) and what `man --warnings`
    printed on standard error."""
    env = dict(os.environ, MANWIDTH=str(width), LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    env.pop("MANPAGER", None)
    env.pop("PAGER", None)
    result = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True, env=env,
                            timeout=60, check=False)
    if result.returncode != 0:
        raise AssertionError(f"man -l {path}: status {result.returncode}: {result.stderr}")
    return result.stdout, result.stderr


def man_sections(text):
    """{SECTION NAME: [lines]} of a rendered man page."""
    sections, current = {}, None
    for line in text.splitlines():
        if line and not line[0].isspace():
            current = line.strip()
            sections.setdefault(current, [])
        elif current is not None:
            sections[current].append(line)
    return sections


def man_options(lines):
    """The options described in these lines of a rendered man page, in order,
    each as often as it is described: a term at the page's indentation that
    begins with a dash, its description indented below it."""
    options = []
    indent = None
    for index, line in enumerate(lines):
        if not line.strip():
            continue
        depth = len(line) - len(line.lstrip())
        if indent is None:
            indent = depth
        if depth != indent or not line.lstrip().startswith("-"):
            continue
        following = next((l for l in lines[index + 1:] if l.strip()), "")
        if len(following) - len(following.lstrip()) <= indent:
            continue
        for alias in line.strip().split(", "):
            options.append(alias)
    return options


def subcommands(help_text, program):
    """The subcommands a program's --help names ("cycle-monitor report
    --help"), each of which has a --help of its own."""
    return set(re.findall(rf"(?<![\w/-]){re.escape(program)} (\w[\w-]*) --help\b", help_text))
