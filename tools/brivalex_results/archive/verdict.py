"""The comparison of two stored results, with the verdict words of `compare`."""

from .. import compare as comparing
from .regressions import THRESHOLD_PERCENT, VERDICTS, verdict_of


def compare_series(a, b, names=("A", "B")):
    """compare's figures for two series (A first), as JSON-ready data with a `verdict` word.

    Where compare gives no verdict word, the word comes from its confidence
    interval of the ratio and the threshold, as compare's own rule has it.
    """
    cmp = comparing.compare(a, b, names=names)
    word = cmp.get("verdict") if cmp.get("verdict") in VERDICTS else None
    interval = cmp.get("interval")
    if word is None:
        threshold = THRESHOLD_PERCENT / 100.0
        word = verdict_of(interval["low"], interval["high"], threshold) if interval else "inconclusive"
    out = {"verdict": word, "ratio": cmp.get("ratio"), "interval": interval, "p": cmp.get("p"),
           "notes": list(cmp.get("notes") or [])}
    if isinstance(cmp.get("verdict"), str) and cmp["verdict"] != word:
        out["text"] = cmp["verdict"]
    return out
