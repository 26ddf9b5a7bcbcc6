"""The reboot cycle driven through labgrid: countdowns, a letter key, ESC.

Each test powers the target on from off, so every case starts from a fresh
boot; every wait is bounded by the environment's timeouts."""

import pathlib
import sys

sys.path.append(str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import countdown_contract  # noqa: E402  (tools/, found through the line above)

COUNTDOWN = countdown_contract.read()
WHOLE_COUNTDOWN = COUNTDOWN.prompts


def test_two_whole_countdowns_with_a_reset_between(strategy):
    strategy.transition("cycling")
    first = strategy.wait_for_prompt(strategy.boot_timeout)
    assert first.number == COUNTDOWN.first
    one = strategy.follow_countdown(first)
    assert (one.prompts, one.ended_by) == (WHOLE_COUNTDOWN, "reset")

    second = strategy.follow_countdown(strategy.wait_for_prompt(strategy.boot_timeout))
    assert (second.prompts, second.ended_by) == (WHOLE_COUNTDOWN, "reset")
    # The reset is followed by yet another boot of the image.
    assert strategy.wait_for_prompt(strategy.boot_timeout).number == COUNTDOWN.first


def test_letter_key_resets_before_the_countdown_ends(strategy):
    strategy.transition("cycling")
    first = strategy.wait_for_prompt(strategy.boot_timeout)
    assert first.number == COUNTDOWN.first
    strategy.type_keys(b"x")
    cut = strategy.follow_countdown(first)
    assert cut.ended_by == "reset"
    # The key ended it early: the countdown never reached its last prompt.
    assert cut.prompts == WHOLE_COUNTDOWN[:len(cut.prompts)]
    assert COUNTDOWN.last not in cut.prompts
    assert strategy.wait_for_prompt(strategy.boot_timeout).number == COUNTDOWN.first


def test_esc_stops_the_cycle_in_the_countdown_it_was_typed_in(strategy):
    strategy.transition("stopped")
    stop = strategy.last_stop
    # One lone ESC typed at the first prompt is held about 2 s by the
    # firmware's terminal, so one to three more prompts show, then the stop.
    assert stop["attempt"] == 1
    countdown = stop["countdown"]
    assert countdown.ended_by == "stop"
    assert countdown.prompts == WHOLE_COUNTDOWN[:len(countdown.prompts)]
    assert 2 <= len(countdown.prompts) <= len(WHOLE_COUNTDOWN)
    # Nothing for the quiet window afterwards: no prompt, no reset.
    assert stop["after"] == []
    assert strategy.status.name == "stopped"
