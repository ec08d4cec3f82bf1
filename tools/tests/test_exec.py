"""The share of a run's time that it did not have its processor, from its wall time and its usage."""

import pytest

from brivalex_results.measure.exec import disturbed_share


@pytest.mark.parametrize("wall, usage, contexts, share", [
    # Its processor all along: starting it costs a little processor time of its own.
    (1.0, {"cpu_seconds": 0.996, "run_queue_seconds": 0.0}, 1, 0.0),
    # The larger of the shortfall of its processor time and the time it waited to run.
    (1.0, {"cpu_seconds": 0.5, "run_queue_seconds": 0.1}, 1, 0.495),
    (2.0, {"cpu_seconds": 1.99, "run_queue_seconds": 0.6}, 1, 0.3),
    # Several contexts use several processors: only the waiting tells.
    (1.0, {"cpu_seconds": 0.5, "run_queue_seconds": 0.1}, 4, 0.1),
    (1.0, {"cpu_seconds": 0.5, "run_queue_seconds": None}, 4, None),
    # Never more than all of it; unknown without a wall time or a processor time.
    (1.0, {"cpu_seconds": 0.0, "run_queue_seconds": 3.0}, 1, 1.0),
    (0.0, {"cpu_seconds": 0.5, "run_queue_seconds": 0.0}, 1, None),
    (1.0, {"cpu_seconds": None}, 1, None),
])
def test_the_disturbed_share(wall, usage, contexts, share):
    assert disturbed_share(wall, usage, contexts) == (pytest.approx(share) if share is not None else None)
