#!/usr/bin/python3
"""Writes the man pages' option lists and the bash completion's from the
programs' --help, which is where the options are defined.

  help_docs.py man TEMPLATE OUT --help KEY=FILE...
  help_docs.py completion TEMPLATE OUT --help KEY=FILE...

KEY names a --help text (FILE, as the program printed it): "cycle-monitor",
"cycle-monitor report", "qemu-boot". "KEY GROUP" names the options of one
group of it ("cycle-monitor console", CLI11's [Option Group: console]); KEY
alone names those outside any group.

A man page template (scdoc) marks each option list with a comment line
"; options of KEY" and describes the options below it by name alone
("*--baud*", "*-h*, *--help*"), up to the next section or paragraph. The list written is --help's, in its order,
each term with the value name of --help ("*--baud* _BITS/S_"), each
description the template's, or --help's own where the template has none. An
option the template describes that --help lacks, one described twice, or a
term with a value name of its own stops the build.

A completion template gets "@OPTIONS:KEY@" (the option names, as in a man
page: KEY's outside any group, or one group's with "KEY GROUP"),
"@VALUE_OPTIONS:KEY@" (all of KEY's that take a value, as a case pattern
a | b) and "@SUBCOMMANDS:KEY@" (the subcommands
given, each of which KEY's --help names as "KEY SUB --help", as it must
name no other). Every option the template names itself must be in one of the
program's --help texts.

Bad input or a drift: one line on standard error and exit status 2.
"""

import argparse
import collections
import pathlib
import re
import sys

# CLI11: "  -h,--help   Print ...", "  --baud BITS/S   Serial ...", a
# repeatable one "--meta KEY=VALUE ...", a group "[Option Group: console]".
OPTION = re.compile(r"^\s+(-[^\s,]+(?:, ?-[^\s,]+)*)(?: ([^\s.][^\s]*))?(?: \.\.\.)?(?:\s{2,}(.*))?$")
GROUP = re.compile(r"^\s*\[Option Group: ([^\]]+)\]")

Option = collections.namedtuple("Option", "names value description group")


class Drift(Exception):
    pass


def parse_help(text):
    """The options of a --help text, in order."""
    options, group, section = [], None, None
    for line in text.splitlines():
        if not line.strip():
            continue
        match = GROUP.match(line)
        if match:
            group = match.group(1)
            continue
        stripped = line.strip()
        if stripped.endswith(":") and not stripped.startswith("-"):
            section = stripped[:-1]
            if not line.startswith(" "):
                group = None
            continue
        if section != "Options":
            continue
        match = OPTION.match(line)
        if match:
            names = [name.strip() for name in match.group(1).split(",")]
            options.append(Option(names, match.group(2), (match.group(3) or "").strip(), group))
    return options


def read_helps(pairs):
    helps = {}
    for pair in pairs:
        key, sep, path = pair.partition("=")
        if not sep or not key:
            raise Drift(f"--help wants KEY=FILE, got {pair!r}")
        try:
            text = pathlib.Path(path).read_text(encoding="utf-8")
        except OSError as exc:
            raise Drift(f"cannot read the --help of {key} from {path}: {exc.strerror}") from exc
        helps[key] = (text, parse_help(text))
        if not helps[key][1]:
            raise Drift(f"no options in the --help of {key} ({path})")
    return helps


def options_of(helps, key):
    """The options of KEY outside any group, or those of "KEY GROUP"."""
    if key in helps:
        return [option for option in helps[key][1] if option.group is None]
    for base in sorted(helps, key=len, reverse=True):
        if key.startswith(base + " "):
            group = key[len(base) + 1:]
            chosen = [option for option in helps[base][1] if option.group == group]
            if chosen:
                return chosen
    raise Drift(f"no --help of {key!r} given (have: {', '.join(sorted(helps))})")


def scd_escape(text):
    return re.sub(r"([\\*_])", r"\\\1", text)


def scd_term(option):
    names = ", ".join(f"*{name}*" for name in option.names)
    return names + (f" _{scd_escape(option.value)}_" if option.value else "")


TERM = re.compile(r"^\*(-[^*\s]+)\*(?:, \*(-[^*\s]+)\*)*$")


def expand_man(template, helps, where):
    lines = template.splitlines()
    out, i = [], 0
    while i < len(lines):
        line = lines[i]
        match = re.fullmatch(r"; options of (.+)", line)
        if not match:
            out.append(line)
            i += 1
            continue
        key = match.group(1).strip()
        options = options_of(helps, key)
        i += 1
        # The template's descriptions, up to the next section.
        described, order = {}, []
        while i < len(lines) and not lines[i].startswith("#"):
            line = lines[i]
            if not line.strip():
                i += 1
                continue
            if not line.startswith("*-"):
                break  # prose after the list, kept below it
            if not TERM.match(line):
                raise Drift(f"{where}:{i + 1}: {line!r}: an option is named alone, its value name comes "
                            "from --help")
            names = tuple(re.findall(r"\*(-[^*\s]+)\*", line))
            body = []
            i += 1
            while i < len(lines) and lines[i].startswith("\t"):
                body.append(lines[i])
                i += 1
            if names in described:
                raise Drift(f"{where}: {', '.join(names)} is described twice under '; options of {key}'")
            described[names] = body
            order.append(names)
        known = {tuple(option.names) for option in options}
        for names in order:
            if names not in known:
                raise Drift(f"{where}: {', '.join(names)} is described under '; options of {key}', "
                            f"but `{key} --help` has no such option")
        entries = []
        for option in options:
            body = described.get(tuple(option.names)) or ["\t" + scd_escape(option.description)]
            entries.append("\n".join([scd_term(option), *body]))
        out.append("\n\n".join(entries))
        out.append("")
    return "\n".join(out) + "\n"


def subcommands(helps, key):
    """The subcommands of KEY: the keys "KEY SUB" given, which KEY's --help
    must name, as it must name no other."""
    given = sorted(other[len(key) + 1:] for other in helps if other.startswith(key + " "))
    named = sorted(set(re.findall(rf"(?<![\w/-]){re.escape(key)} (\w[\w-]*) --help\b", helps[key][0])))
    if given != named:
        raise Drift(f"`{key} --help` names the subcommands {' '.join(named) or 'none'}, "
                    f"the build gives the --help of {' '.join(given) or 'none'}")
    return given


def expand_completion(template, helps, where):
    everything = {name for _, options in helps.values() for option in options for name in option.names}

    def replace(match):
        what, key = match.group(1), match.group(2)
        if what == "SUBCOMMANDS":
            return " ".join(subcommands(helps, key))
        if what == "VALUE_OPTIONS":
            if key not in helps:
                raise Drift(f"{where}: no --help of {key!r} given")
            names = [name for option in helps[key][1] if option.value for name in option.names]
            if not names:
                raise Drift(f"{where}: no option of {key} takes a value: the case needs no @VALUE_OPTIONS@")
            return " | ".join(names)
        return " ".join(name for option in options_of(helps, key) for name in option.names)

    placeholder = re.compile(r"@(OPTIONS|VALUE_OPTIONS|SUBCOMMANDS):([^@]+)@")
    for number, line in enumerate(template.splitlines(), 1):
        if line.lstrip().startswith("#"):
            continue
        for name in re.findall(r"(?<![\w-])(--[a-z][\w-]*)", placeholder.sub("", line)):
            if name not in everything:
                raise Drift(f"{where}:{number}: {name} is in no --help given")
    return placeholder.sub(replace, template)


def main(argv):
    parser = argparse.ArgumentParser(description="The man pages' and the completion's option lists from --help.",
                                     add_help=False)
    parser.add_argument("what", choices=["man", "completion"])
    parser.add_argument("template")
    parser.add_argument("out")
    parser.add_argument("--help-text", "--help", dest="helps", action="append", default=[], metavar="KEY=FILE")
    parser.error = lambda message: (print(f"help_docs.py: {message}", file=sys.stderr), sys.exit(2))
    args = parser.parse_args(argv)
    try:
        helps = read_helps(args.helps)
        template = pathlib.Path(args.template).read_text(encoding="utf-8")
        expand = expand_man if args.what == "man" else expand_completion
        text = expand(template, helps, args.template)
    except (Drift, OSError) as exc:
        print(f"help_docs.py: {exc}", file=sys.stderr)
        return 2
    out = pathlib.Path(args.out)
    if out.resolve() == pathlib.Path(args.template).resolve():
        print(f"help_docs.py: {out} is the template", file=sys.stderr)
        return 2
    tmp = out.with_name(f".{out.name}.tmp")
    tmp.write_text(text, encoding="utf-8")
    tmp.replace(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
