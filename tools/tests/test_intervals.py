"""The Wilcoxon signed-rank interval of the Hodges-Lehmann estimate, against the published table."""

import statistics

import pytest

from brivalex_results.base.intervals import hodges_lehmann


# n, and the two-sided 5% critical value of the signed-rank statistic T: the interval runs from the
# (T+1)-th smallest to the (T+1)-th largest Walsh average. Below six rounds no T reaches 5%, and the
# interval is every one of them.
@pytest.mark.parametrize("n, critical", [(3, 0), (5, 0), (6, 0), (7, 2), (8, 3), (9, 5), (10, 8), (11, 10),
                                         (12, 13), (15, 25), (20, 52), (25, 89), (30, 137)])
def test_the_interval_ends_at_the_tables_critical_value(n, critical):
    # Powers of two: every Walsh average differs from every other, so each end has one rank.
    logs = [float(2 ** i) for i in range(n)]
    walsh = sorted((logs[i] + logs[j]) / 2 for i in range(n) for j in range(i, n))
    estimate, low, high = hodges_lehmann(list(reversed(logs)), 0.95)
    assert (walsh.index(low), len(walsh) - 1 - walsh.index(high)) == (critical, critical)
    assert estimate == statistics.median(walsh)
