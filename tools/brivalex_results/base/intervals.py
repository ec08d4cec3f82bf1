"""Intervals of a ratio measured round by round, and the verdict one of them gives.

A ratio's interval is taken on the logarithms of its rounds' ratios, twice: the t interval on their mean,
and the Wilcoxon signed-rank interval of their Hodges-Lehmann estimate, which one round far off cannot
move. The wider of the two decides, against a threshold, between four words (see decide); a ratio of
instruction counts says what was measured instead.
"""

import functools
import math
import statistics
import warnings

CONFIDENCE = 0.95
THRESHOLD = 1.0
FASTER, SLOWER, NO_DIFFERENCE, INCONCLUSIVE = VERDICTS = ("faster", "slower", "no-difference", "inconclusive")
# The same verdicts, decided on instruction counts.
INSTRUCTION_WORDS = {FASTER: "fewer-instructions", SLOWER: "more-instructions",
                     NO_DIFFERENCE: "same-instructions", INCONCLUSIVE: "inconclusive"}


def worded(verdict, measure):
    """The verdict word for what was measured: instruction counts have words of their own."""
    return INSTRUCTION_WORDS[verdict] if measure == "instructions" else verdict


def decide(low, high, threshold):
    t = threshold / 100.0
    if low > 1.0 + t:
        return FASTER
    if high < 1.0 - t:
        return SLOWER
    if low >= 1.0 - t and high <= 1.0 + t:
        return NO_DIFFERENCE
    return INCONCLUSIVE


def t_quantile(confidence, df):
    from scipy import stats

    return float(stats.t.ppf(0.5 + confidence / 2.0, df))


def rounds_needed(width, n, threshold):
    """About how many more rounds would likely decide, from the interval's width `width` (in logs) after n
    rounds: the rounds after which an interval of this spread would be half as wide as the no-difference
    band, wherever it lies (None: no spread to narrow, or narrow enough already)."""
    if n < 2 or width is None or width <= 0:
        return None
    band = math.log((1 + threshold / 100.0) / (1 - threshold / 100.0))
    need = n * (2.0 * width / band) ** 2
    if need > 1e12:
        return 10 ** 12
    # Narrow enough already: the ratio lies on a boundary, and more rounds may never move it off.
    return math.ceil(need) - n if math.ceil(need) > n else None


@functools.lru_cache(maxsize=None)
def _signed_rank_counts(n):
    """How many of the 2^n sign patterns of ranks 1..n give each rank sum T (index T)."""
    counts = [1]
    for r in range(1, n + 1):
        longer = counts + [0] * r
        for t, c in enumerate(counts):
            longer[t + r] += c
        counts = longer
    return tuple(counts)


def _signed_rank_depth(n, confidence):
    """c such that the (c+1)-th smallest and largest Walsh averages bound the interval (-1: no such c)."""
    alpha = (1.0 - confidence) / 2.0
    if n <= 60:
        counts = _signed_rank_counts(n)
        total = 2.0 ** n
        below, c = 0, -1
        for t, k in enumerate(counts):
            below += k
            if below / total > alpha:
                break
            c = t
        return c
    from scipy import stats

    z = float(stats.norm.ppf(1.0 - alpha))
    mean, sd = n * (n + 1) / 4.0, math.sqrt(n * (n + 1) * (2 * n + 1) / 24.0)
    return max(-1, math.floor(mean - z * sd - 0.5))


def hodges_lehmann(logs, confidence):
    """(estimate, low, high) in logs: the median of the Walsh averages (x_i + x_j) / 2, i <= j, and the
    Wilcoxon signed-rank interval between the (c+1)-th smallest and largest of them. With too few rounds
    for the level, the interval is all of them."""
    n = len(logs)
    if n < 2:
        return None
    walsh = sorted((logs[i] + logs[j]) / 2.0 for i in range(n) for j in range(i, n))
    c = max(_signed_rank_depth(n, confidence), 0)
    return statistics.median(walsh), walsh[c], walsh[len(walsh) - 1 - c]


def wilcoxon_p(logs):
    from scipy import stats

    if len(logs) < 2 or all(x == 0 for x in logs):
        return None
    try:
        # Rounds of equal scores (zeros) make scipy fall back to its normal approximation, and say so.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return float(stats.wilcoxon(logs).pvalue)
    except ValueError:
        return None


def wider_interval(logs, confidence):
    """(low, high, which, t interval, Hodges-Lehmann) in logs: the wider of the two intervals."""
    n = len(logs)
    mean = math.fsum(logs) / n
    sd = statistics.stdev(logs)
    half = t_quantile(confidence, n - 1) * sd / math.sqrt(n)
    est, hl_low, hl_high = hodges_lehmann(logs, confidence)
    t_iv = (mean - half, mean + half)
    if hl_high - hl_low > 2 * half * (1 + 1e-9) + 1e-15:
        return hl_low, hl_high, "wilcoxon", t_iv, (est, hl_low, hl_high)
    return t_iv[0], t_iv[1], "t", t_iv, (est, hl_low, hl_high)


def outliers(values):
    """Indices of the values beyond 3 median absolute deviations (scaled to a standard deviation) of the median."""
    if len(values) < 4:
        return []
    med = statistics.median(values)
    mad = 1.4826 * statistics.median(abs(v - med) for v in values)
    if mad == 0:
        return []
    return [i for i, v in enumerate(values) if abs(v - med) > 3 * mad]
