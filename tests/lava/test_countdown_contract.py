"""tools/lava/reboot_stress_lava/countdown_contract.py, the lab files' reader of the countdown in
app/countdown_contract.h: it reads the header as it is, and refuses every
form it cannot read for sure, naming the constant."""

import pathlib

import pytest

from reboot_stress_lava import countdown_contract  # tools/lava, on PYTHONPATH

ROOT = pathlib.Path(__file__).resolve().parents[2]

HEADER = countdown_contract.HEADER.read_text()


def test_reads_the_header_of_the_application():
    countdown = countdown_contract.read()
    assert countdown_contract.HEADER == ROOT / "app" / "countdown_contract.h"
    assert countdown.head.strip() and countdown.tail.strip() and len(countdown.esc) == 1
    # One prompt a second left, the first to the last.
    assert countdown.prompts[0] == countdown.first and countdown.prompts[-1] == countdown.last
    assert all(a - b == 1 for a, b in zip(countdown.prompts, countdown.prompts[1:]))


COUNTDOWN = countdown_contract.read()
HEAD, TAIL = f'"{COUNTDOWN.head}"', f'"{COUNTDOWN.tail}"'
FIRST, LAST = f"kFirstPromptSeconds = {COUNTDOWN.first};", f"kLastPromptSeconds = {COUNTDOWN.last};"
BROKEN = [
    # (what, text replaced, by, words of the error)
    ("a constant missing", "kPromptHead[] =", "kPromptStart[] =", "no kPromptHead"),
    ("a constant twice", FIRST, f"{FIRST}\ninline constexpr int {FIRST}", "kFirstPromptSeconds is given 2 times"),
    ("text made of two literals", HEAD, f'{HEAD[:4]}" "{HEAD[4:]}', "kPromptHead is not one plain"),
    ("an escape in the text", TAIL, f'{TAIL[:-1]}\\n"', "kPromptTail is not one plain"),
    ("a number computed", FIRST, FIRST.replace(";", " + 0;"), "kFirstPromptSeconds is not one plain"),
    ("the byte as a number", f"kEscByte = '\\x{COUNTDOWN.esc[0]:02x}';", f"kEscByte = {COUNTDOWN.esc[0]};",
     "kEscByte is not one plain"),
    ("a type of its own", f"int {LAST}", f"long {LAST}", "kLastPromptSeconds is not one plain"),
    ("counting up", LAST, f"kLastPromptSeconds = {COUNTDOWN.first + 1};", "comes after the first"),
]


@pytest.mark.parametrize("old,new,words", [b[1:] for b in BROKEN], ids=[b[0] for b in BROKEN])
def test_a_form_it_cannot_read_for_sure_is_refused(old, new, words, tmp_path):
    assert HEADER.count(old) == 1, f"the case no longer applies: {old}"
    header = tmp_path / "countdown_contract.h"
    header.write_text(HEADER.replace(old, new))
    with pytest.raises(countdown_contract.ContractError) as error:
        countdown_contract.read(header)
    assert words in str(error.value) and str(header) in str(error.value)


def test_a_missing_header_is_refused(tmp_path):
    with pytest.raises(countdown_contract.ContractError, match="cannot read the countdown"):
        countdown_contract.read(tmp_path / "none.h")
