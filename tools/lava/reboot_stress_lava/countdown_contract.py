"""The countdown for the Python tools: the prompt's text, its numbers and the
ESC byte, read from app/countdown_contract.h, where the application, the
monitor and the lab files all take them from.

The reader is strict: each constant it needs must stand once, on a line of its
own, as one plain literal. Anything else raises ContractError naming the
constant, so a changed header stops a tool instead of leaving it with old text.
"""

import dataclasses
import pathlib
import re

# In the sources the reader sits in tools/lava/reboot_stress_lava/ and the
# header in app/; installed, the package sits in share/reboot-stress/lava/
# and the header in share/reboot-stress/app/.
_HERE = pathlib.Path(__file__).resolve().parent
HEADER = next((folder / "app" / "countdown_contract.h" for folder in (_HERE.parents[2], _HERE.parents[1])
               if (folder / "app" / "countdown_contract.h").is_file()),
              _HERE.parents[2] / "app" / "countdown_contract.h")

# Printable ASCII without a quote or backslash: the text exactly as printed.
TEXT = r'"([ !#-\[\]-~]*)"'
NUMBER = r"([0-9]+)"
BYTE = r"'\\x([0-9a-fA-F]{2})'"
# name: (declared type, value)
CONSTANTS = {
    "kPromptHead": (r"char", TEXT),
    "kPromptTail": (r"char", TEXT),
    "kFirstPromptSeconds": (r"int", NUMBER),
    "kLastPromptSeconds": (r"int", NUMBER),
    "kEscByte": (r"char", BYTE),
}


class ContractError(Exception):
    """The header does not state a constant in the form this reader takes."""


@dataclasses.dataclass(frozen=True)
class Countdown:
    head: str   # the prompt's text before the seconds
    tail: str   # and after them
    first: int  # the seconds of the first prompt
    last: int   # and of the last
    esc: bytes  # ESC as a serial terminal sends it

    @property
    def prompts(self):
        """The seconds of every prompt of a whole countdown, in order."""
        return list(range(self.first, self.last - 1, -1))

    def prompt(self, seconds):
        """The prompt for `seconds`, without a line end."""
        return f"{self.head}{seconds}{self.tail}"

    def line(self, seconds):
        """The prompt as the firmware's console sends it, line end included."""
        return (self.prompt(seconds) + "\r\n").encode("ascii")


def value(text, name, where):
    kind, literal = CONSTANTS[name]
    declarations = [line for line in text.splitlines() if re.search(rf"\b{name}\b\s*(\[\s*\])?\s*=(?!=)", line)]
    if not declarations:
        raise ContractError(f"{where}: no {name}")
    if len(declarations) > 1:
        raise ContractError(f"{where}: {name} is given {len(declarations)} times")
    brackets = r"\[\]" if literal == TEXT else ""
    match = re.fullmatch(rf"inline constexpr {kind} {name}{brackets} = {literal};", declarations[0].strip())
    if not match:
        raise ContractError(f"{where}: {name} is not one plain {kind} literal on its line: {declarations[0].strip()}")
    return match.group(1)


def read(path=HEADER):
    """The countdown as the header at `path` states it."""
    try:
        text = pathlib.Path(path).read_text(encoding="ascii")
    except (OSError, UnicodeDecodeError) as exc:
        raise ContractError(f"cannot read the countdown from {path}: {exc}") from exc
    countdown = Countdown(head=value(text, "kPromptHead", path), tail=value(text, "kPromptTail", path),
                          first=int(value(text, "kFirstPromptSeconds", path)),
                          last=int(value(text, "kLastPromptSeconds", path)),
                          esc=bytes([int(value(text, "kEscByte", path), 16)]))
    if countdown.last > countdown.first:
        raise ContractError(f"{path}: the last prompt ({countdown.last}) comes after the first ({countdown.first})")
    return countdown
