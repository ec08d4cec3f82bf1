"""When the runs of `run` stop: --max-cv on one program's spread, --until-decided's looks at the verdict
within --max-time and --max-runs, and how often a disturbed round is made again."""

import math

from ..analysis.compare import look_confidence, sequential_decision, sequential_rule


def lookpoints(first, limit=100000):
    """The rounds after which --until-decided looks at the interval: the first N, then each
    about 1.5 times the last."""
    points = [max(first, 2)]
    while points[-1] < limit:
        points.append(max(points[-1] + 1, math.ceil(points[-1] * 1.5)))
    return points


def more_for_cv(max_cv, cv, k, limit):
    """--max-cv: whether to add a run after k runs whose CV is `cv`, and why the runs stop when not."""
    if cv is None:
        return False, "fewer than two valid runs: the spread cannot be judged"
    if cv <= max_cv:
        return False, f"CV {cv:.2f}% is within {max_cv:g}%"
    if k >= limit:
        return False, f"CV {cv:.2f}% is still above {max_cv:g}% after {limit} runs"
    return True, None


def may_repeat(settings, rounds_asked, repeats, attempts, remaining, elapsed):
    """Whether a disturbed round may be made again: a few times at most (`repeats` so far), and within
    --max-runs (leaving the `remaining` rounds still to make their place; without it, twice the rounds
    asked, but for --until-decided) and --max-time, after `attempts` rounds in `elapsed` seconds."""
    if settings.repeats is not None and repeats >= settings.repeats:
        return False
    cap = settings.max_runs if settings.max_runs is not None else (
        None if settings.until_decided else 2 * rounds_asked)
    if cap is not None and attempts + remaining >= cap:
        return False
    if settings.max_time is not None and elapsed + elapsed / max(attempts, 1) > settings.max_time:
        return False
    return True


class Looks:
    """--until-decided: the looks at the verdict, each at the level its number allows, and when the
    rounds end."""

    def __init__(self, settings):
        self.settings = settings
        self.made = []

    def rule(self):
        """The sequential rule of the looks made, as the result file records it."""
        return sequential_rule(self.made, threshold=self.settings.threshold)

    def more(self, k, rounds_asked, attempts, elapsed, result_of):
        """Whether to add a round after k rounds (`attempts` made in `elapsed` seconds), and why the
        rounds stop when not; result_of() is the result so far."""
        s = self.settings
        if k in lookpoints(rounds_asked) or k == rounds_asked:
            decided, reason = self._look(k, result_of())
            if decided:
                return False, f"decided after {k} rounds: {reason}"
        out_of_time = s.max_time is not None and elapsed + elapsed / max(attempts, 1) > s.max_time
        out_of_rounds = s.max_runs is not None and attempts >= s.max_runs
        if not (out_of_time or out_of_rounds):
            return True, None
        why = f"--max-time {s.max_time:g} s reached" if out_of_time else f"--max-runs {s.max_runs} reached"
        if not self.made or self.made[-1]["rounds"] != k:
            # One more look at every round made: its level is that of the next look.
            decided, reason = self._look(k, result_of())
            if decided:
                return False, f"decided after {k} rounds (at the last look, {why}): {reason}"
        return False, f"{why} after {k} rounds: still undecided"

    def _look(self, k, result):
        index = len(self.made) + 1
        decided, reason = sequential_decision(result, index, threshold=self.settings.threshold)
        self.made.append({"look": index, "rounds": k, "confidence": look_confidence(index), "decided": decided})
        return decided, reason
