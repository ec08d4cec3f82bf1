"""How often a disturbed round is made again: each limit on its own, at its boundary."""

import pytest

from brivalex_results.measure.session import RunSettings
from brivalex_results.measure.stopping import may_repeat

ROUNDS = 5


@pytest.mark.parametrize("settings, repeats, attempts, remaining, elapsed, allowed", [
    (RunSettings(rounds=ROUNDS), 2, 3, 2, 1.0, True),
    # As often as --repeats allows, and never with --repeats 0.
    (RunSettings(rounds=ROUNDS), 3, 3, 2, 1.0, False),
    (RunSettings(rounds=ROUNDS, repeats=0), 0, 1, 4, 1.0, False),
    # Without --max-runs, the attempts and the rounds still to make stay below twice -n.
    (RunSettings(rounds=ROUNDS), 0, 7, 2, 1.0, True),
    (RunSettings(rounds=ROUNDS), 0, 8, 2, 1.0, False),
    # --max-runs leaves the rounds still to make their place.
    (RunSettings(rounds=ROUNDS, max_runs=6), 0, 3, 2, 1.0, True),
    (RunSettings(rounds=ROUNDS, max_runs=6), 0, 4, 2, 1.0, False),
    # --until-decided has no cap of rounds, only --max-time, which the next attempt must not pass.
    (RunSettings(rounds=ROUNDS, until_decided=True, max_time=100.0), 0, 50, 0, 10.0, True),
    (RunSettings(rounds=ROUNDS, until_decided=True, max_time=100.0), 0, 10, 0, 95.0, False),
])
def test_a_disturbed_round_is_made_again_within_every_limit(settings, repeats, attempts, remaining, elapsed,
                                                             allowed):
    assert may_repeat(settings, ROUNDS, repeats, attempts, remaining, elapsed) is allowed
