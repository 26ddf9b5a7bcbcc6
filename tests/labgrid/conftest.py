"""Fixtures for the reboot-stress labgrid tests: the strategy of the target
named by --lg-env, powered off before each test, and the console transcript
attached to every failed test's report."""

import pytest


@pytest.fixture
def strategy(request):
    env = getattr(request.config, "_labgrid_env", None)
    if not env:
        # A missing environment is a broken run, not a reason to skip.
        pytest.fail("no labgrid environment: pass --lg-env (tests/labgrid/qemu.yaml)")
    target = env.get_target("main")
    strat = target.get_driver("RebootStressStrategy")
    strat.transition("off")
    strat.clear_transcript()
    request.node.reboot_stress_strategy = strat
    yield strat
    strat.transition("off")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    strat = getattr(item, "reboot_stress_strategy", None)
    if report.failed and strat is not None and report.when in ("setup", "call"):
        report.sections.append(("console transcript", strat.transcript_text()))
