"""The warnings of a comparison: what may make its verdict mean less than it seems to."""

from ..base.intervals import INCONCLUSIVE
from .points import program_sha256


def file_warnings(results, interleaved, include_invalid):
    """The warnings of every comparison of these files: how they were made, and the file's own."""
    shared = []
    if not interleaved:
        shared.append("the runs were not interleaved: drift of the machine between the files cannot be told "
                      "from a difference (run --program A --program B interleaves them)")
    if include_invalid:
        shared.append("invalid runs are included: this comparison is no valid result")
    if interleaved:
        shared += [w for w in results[0].get("warnings", []) if w not in shared]
    return shared


def own_warnings(results, series, interleaved):
    """{series name: the warnings of that series}, each led by the series' name."""
    own = {}
    for i, s in enumerate(series):
        mine = own[s["name"]] = []
        if not interleaved:
            # A file of one program: its warnings are its series'.
            mine += [f"{s['name']}: {w}" for w in results[i].get("warnings", [])]
        mine += [f"{s['name']}: {w}" for w in s.get("warnings", []) if f"{s['name']}: {w}" not in mine]
        if s.get("provenance", {}).get("emulated"):
            mine.append(f"{s['name']} ran on an emulated board: not for publishing")
    return own


def _device(series):
    prov = series.get("provenance") or {}
    lava = prov.get("lava") or {}
    if lava.get("device"):
        return f"LAVA device {lava['device']}"
    serial = prov.get("serial") or {}
    if serial.get("device"):
        return f"serial device {serial['device']}"
    return None


def device_warning(a, b):
    """The warning when the two series ran on different boards: of two types, or two of one type (LAVA
    devices or serial ports)."""
    ba, bb = ((s.get("provenance") or {}).get("board") for s in (a, b))
    if ba and bb and ba != bb:
        return [f"{a['name']} and {b['name']} ran on different boards ({ba} and {bb})"]
    da, db = _device(a), _device(b)
    if da and db and da != db:
        return [f"{a['name']} and {b['name']} ran on different devices ({da} and {db}): boards of one type "
                f"differ too, in clock and memory"]
    return []


def warnings_between(a, b, measure, *, paired=False, rounds=None):
    """What lies between two series: different work, the same program, different boards, too few runs;
    and for a comparison decided on instruction counts, or of `rounds` paired rounds, what that means."""
    out = []
    ia, ib = a.get("identification", {}), b.get("identification", {})
    na, nb = a["name"], b["name"]
    # A side with no report has no parameters: its lack of runs is said once, below.
    if ia.get("seedcrc") is not None and ib.get("seedcrc") is not None and ia.get("seedcrc") != ib.get("seedcrc"):
        out.append(f"{na} and {nb} ran different parameters (seedcrc {ia.get('seedcrc')} and {ib.get('seedcrc')}): "
                   f"their scores measure different work")
    if ia.get("contexts") is not None and ib.get("contexts") is not None and ia.get("contexts") != ib.get("contexts"):
        out.append(f"{na} and {nb} ran different numbers of contexts ({ia.get('contexts')} and {ib.get('contexts')}): "
                   f"the scores add up the contexts, so the ratio mostly counts them")
    pa, pb = a.get("program") or {}, b.get("program") or {}
    sha_a = program_sha256(a)
    if sha_a and sha_a == program_sha256(b):
        out.append(f"{na} and {nb} are the same program (same SHA-256)")
    if pa.get("command") and pb.get("command"):
        args_a, args_b = pa["command"][1:], pb["command"][1:]
        if pa.get("wrapper") or pb.get("wrapper"):
            args_a, args_b = args_a[3:], args_b[3:]
        if args_a != args_b:
            out.append(f"{na} and {nb} ran with different arguments ({' '.join(args_a) or 'none'} and "
                       f"{' '.join(args_b) or 'none'})")
    out += device_warning(a, b)
    for s in (a, b):
        stats_ = s["statistics"]
        # A series whose own warnings say so already (as run records them) is not warned of twice.
        own = " ".join(s.get("warnings") or [])
        if stats_["counted"] == 0 and "no valid run" not in own:
            out.append(f"{s['name']} has no valid run")
        elif stats_["counted"] == 1 and "one valid run" not in own:
            out.append(f"{s['name']} has one valid run only")
    if measure == "instructions":
        out.append("decided on instruction counts: they are not the score and do not replace a "
                   "timed run for publishing")
    if paired and rounds < 2:
        out.append(f"{rounds} round(s) with a usable run of both: no interval")
    return out


def inconclusive_hint(cmp, result):
    """One line of what would help a timed comparison of the interleaved file `result` that ended
    inconclusive because rounds were disturbed (None for any other)."""
    if (result is None or cmp["verdict"] != INCONCLUSIVE or cmp["measure"] != "time"
            or not cmp.get("rounds_disturbed") or cmp.get("ratio") is None):
        return None
    settings = result.get("settings") or {}
    pin = settings.get("pin")
    helps = ["pin the runs to a quiet processor (--pin N)" if pin is None else
             f"pin them to a quieter processor than {pin} (--pin N)"]
    helps.append(f"a longer --max-time than {settings['max_time']:g} s" if settings.get("until_decided")
                 and settings.get("max_time") else "--until-decided with a --max-time")
    helps.append("--measure instructions, which the load does not move")
    return (f"{cmp['rounds_disturbed']} round(s) stayed disturbed and widen the interval: "
            f"{', '.join(helps[:-1])}, or {helps[-1]}")
