"""Reading a result file: its schema (result-schema.json beside this module), the checks of every
value, the upgrade of a file of version 1, and load, which hands on only what the runs give.

Each field is described in result-schema.json, which every read checks; raise
SCHEMA_VERSION when a field changes meaning or goes away.

A file of one program holds the fields of one series at its top level; a file
of interleaved runs of several programs holds one series per program under
"series". `load` validates either (and files of version 1), `records.series_of`
gives the series of any of them in the same shape.
"""

import copy
import functools
import json
import math
import os

from .. import SCHEMA, SCHEMA_VERSION
from .derive import derive
from ..base.errors import ResultFileError
from ..base.inputs import read_regular
from .records import make_series
from .system import unknown_provenance
from ..base.text import has_surrogate, shown

# The versions of the file this version reads.
READABLE = tuple(range(1, SCHEMA_VERSION + 1))

# The schema lies at the package's top, one folder up.
SCHEMA_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "result-schema.json")

# Fields that version 2 added, by the object that holds them: a file of
# version 1 is read without them and given their defaults.
ADDED_IN_2 = {
    "file": ("publishable", "not_publishable", "warnings"),
    "series": ("name", "publishable", "not_publishable", "calibration", "measure", "warnings"),
    "statistics": ("counted", "median_per_mhz", "instructions"),
    "provenance": ("host", "label", "board", "mhz", "mhz_source", "emulated"),
    "run": ("counted", "score_per_mhz", "instructions", "round", "position", "command", "started_utc", "system"),
}


@functools.lru_cache(maxsize=None)
def _validators():
    import jsonschema

    with open(SCHEMA_FILE, encoding="utf-8") as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema)

    def series_schema(s):
        return {"$schema": s["$schema"], "$defs": s["$defs"], "$ref": "#/$defs/series"}

    # Version 1: the same, without what version 2 added.
    old = copy.deepcopy(schema)
    defs = old["$defs"]
    for holder, fields in ((old, ADDED_IN_2["file"]), (defs["series"], ADDED_IN_2["series"]),
                           (defs["series"]["properties"]["statistics"], ADDED_IN_2["statistics"]),
                           (defs["provenance"], ADDED_IN_2["provenance"]), (defs["run"], ADDED_IN_2["run"])):
        holder["required"] = [f for f in holder["required"] if f not in fields]
    # Version 3 added the status no-runs (a file of no run); a file of version 2 is read by the same schema.
    new = (cls(schema), cls(series_schema(schema)))
    return {**{version: new for version in READABLE}, 1: (cls(old), cls(series_schema(old)))}


_JSON_TYPES = {dict: "an object", list: "an array", str: "a string", bool: "true or false", int: "a number",
               float: "a number", type(None): "null"}


def _where(path):
    out = ""
    for p in path:
        out += f"[{p}]" if isinstance(p, int) else (f".{p}" if out else str(p))
    return out


def _short(value):
    return _JSON_TYPES[type(value)] if isinstance(value, (dict, list)) else shown(value, 40)


def _error_line(path, error):
    from jsonschema.exceptions import best_match

    error = best_match([error]) if error.context else error
    where = _where(error.absolute_path)
    v, inst = error.validator, error.instance
    if v == "required":
        missing = [f for f in error.validator_value if isinstance(inst, dict) and f not in inst]
        field = f"{where}.{missing[0]}" if where else missing[0]
        return f"{path}: field {field}: missing"
    where = where or "(the top level)"
    if v == "type":
        want = error.validator_value
        want = " or ".join(want) if isinstance(want, list) else want
        return f"{path}: field {where}: {_JSON_TYPES.get(type(inst), 'a value')}, not {want}"
    if v in ("enum", "const"):
        return f"{path}: field {where}: {_short(inst)} is not one of the values it may take"
    if v in ("minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum"):
        return f"{path}: field {where}: {_short(inst)} is out of range ({v} {error.validator_value:g})"
    return f"{path}: field {where}: {error.message[:120]}"


def _object(pairs):
    """A JSON object, refused when it repeats a key: which of the two a reader takes is no reader's guess."""
    out = dict(pairs)
    if len(out) != len(pairs):
        seen = set()
        twice = next(k for k, _ in pairs if k in seen or seen.add(k))
        raise ValueError(f"the key {shown(twice, 40)} appears twice in one object")
    return out


def _no_constant(name):
    raise ValueError(f"{name} is no number a result file may hold")


def _finite_number(text):
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(f"{text[:40]} is beyond the numbers a result file may hold")
    return value


# The largest result file read: the most an upload to the archive may send.
MAX_FILE_BYTES = 64 << 20
# The most runs a file may hold, warm-up runs and those of every series together (parse reads no more
# reports than this).
MAX_RUNS = 20000
# What a file may hold, in arrays and objects and in values, for each of MAX_RUNS runs: a run of a report
# of one context takes 15 and 55, and each more context 1 and 6. They are checked on the bytes, before
# anything is built of them, so that a file of millions of empty objects is refused as it is read.
CONTAINERS_PER_RUN = 32
VALUES_PER_RUN = 128


def check_structure(content, path="result"):
    """Refuses the bytes of a file that hold more arrays and objects, or more values, than MAX_RUNS runs
    take. Counted on the raw bytes, braces and commas inside texts too: an upper bound, cheap to take."""
    containers = content.count(b"{") + content.count(b"[")
    values = containers + content.count(b",")
    for count, per_run, what in ((containers, CONTAINERS_PER_RUN, "arrays and objects"),
                                 (values, VALUES_PER_RUN, "values")):
        if count > per_run * MAX_RUNS:
            raise ResultFileError(f"{path}: {count} {what}, more than a file of {MAX_RUNS} runs holds "
                                  f"({per_run * MAX_RUNS})")


def check_runs(data, path="result"):
    """Refuses a parsed file of more than MAX_RUNS runs before they are read one by one."""
    if not isinstance(data, dict):
        return
    holders = data.get("series") if isinstance(data.get("series"), list) else [data]
    total = 0
    for s in holders:
        for field in ("runs", "warmup_runs"):
            if isinstance(s, dict) and isinstance(s.get(field), list):
                total += len(s[field])
    if total > MAX_RUNS:
        raise ResultFileError(f"{path}: {total} runs, more than the {MAX_RUNS} a result file may hold")


# The deepest nesting of arrays and objects a result file may have (its own is 5 levels deep; `settings`
# and `system` hold what other versions record).
MAX_DEPTH = 32


def _items(value):
    return iter(value.items()) if isinstance(value, dict) else enumerate(value)


def _check_text(text, where, path, what="a text"):
    if has_surrogate(text):
        raise ResultFileError(f"{path}: field {_where(where) or '(the top level)'}: {what} with a lone surrogate "
                              f"(\\u{ord(next(c for c in text if has_surrogate(c))):04x})")


def check_values(data, path="result"):
    """Raises ResultFileError for what no field of a result file can be, whatever the schema says: nesting
    deeper than MAX_DEPTH, or a text (or key) with a lone surrogate, which no UTF-8 can hold.

    Walked depth first, one container at a time: what is held besides the file is a path of MAX_DEPTH."""
    if isinstance(data, str):
        _check_text(data, [], path)
    if not isinstance(data, (dict, list)):
        return
    stack = [(_items(data), [])]
    while stack:
        items, where = stack[-1]
        for k, v in items:
            if isinstance(k, str):
                _check_text(k, where, path, "a key")
            if isinstance(v, (dict, list)):
                if len(stack) >= MAX_DEPTH:
                    raise ResultFileError(f"{path}: field {_where(where + [k])}: nested deeper than {MAX_DEPTH} "
                                          "levels")
                stack.append((_items(v), where + [k]))
                break
            if isinstance(v, str):
                _check_text(v, where + [k], path)
        else:
            stack.pop()


def validate(data, path="result"):
    """Raises ResultFileError naming `path` and the first field that is wrong."""
    if not isinstance(data, dict) or data.get("schema") != SCHEMA:
        raise ResultFileError(f"{path}: not a brivalex-results file")
    version = data.get("schema_version")
    if version not in READABLE or isinstance(version, bool):
        raise ResultFileError(f"{path}: schema version {version!r}; this brivalex-results reads versions 1 "
                              f"to {SCHEMA_VERSION}")
    if version == 1 and "series" in data:
        # Files of several series came with version 2: an older one holds one series, whatever it says.
        raise ResultFileError(f"{path}: field series: a file of version 1 holds one series, not a list of them")
    whole, one = _validators()[version]
    error = next(iter(sorted(whole.iter_errors(data), key=lambda e: list(e.absolute_path).__len__())), None)
    if error is None and "series" not in data:
        error = next(iter(one.iter_errors(data)), None)
    if error is not None:
        raise ResultFileError(_error_line(path, error))


def _upgrade(data):
    """A file of version 1 in the shape of version 2: what it could not record is null."""
    prov = data["provenance"] or unknown_provenance()
    prov.setdefault("host", None)
    prov.setdefault("label", None)
    prov.setdefault("board", None)
    prov.setdefault("mhz", prov.get("cpu_mhz"))
    prov.setdefault("mhz_source", prov.get("cpu_mhz_source"))
    prov.setdefault("emulated", False)
    data["provenance"] = prov
    for run in data["warmup_runs"] + data["runs"]:
        run.setdefault("counted", run["valid"] and not run["warmup"])
        mhz = prov["mhz"]
        run.setdefault("score_per_mhz", run["score"] / mhz if mhz and run["score"] is not None else None)
        for k in ("instructions", "command", "started_utc", "system", "position"):
            run.setdefault(k, None)
        run.setdefault("round", run["run"] if data["mode"] == "run" and not run["warmup"] else None)
    upgraded = make_series(data["runs"], warmup_runs=data["warmup_runs"], program=data["program"],
                           sources=data["sources"], settings=data["settings"], prov=prov)
    for k in ("name", "publishable", "not_publishable", "calibration", "measure", "warnings"):
        data.setdefault(k, upgraded[k])
    # The statistics the file stores stay, for the reader to check against its runs; only those that
    # version 1 did not record are filled in.
    for k in ADDED_IN_2["statistics"]:
        data["statistics"].setdefault(k, upgraded["statistics"][k])
    return data


def load(path, on_warning=None, strict=False):
    """Reads and validates a result file of version 1, 2 or 3, and derives every figure again from its runs
    (derive.py); a file of version 1 comes back in the shape of the newer ones.

    Anything wrong raises ResultFileError with one line naming the file and the field; stored figures that
    are not what the runs give raise InconsistentFile. A file of an older version whose figures differ only
    by a rule changed since is read with the derived figures, and `on_warning` gets a line saying so (which
    is also added to the file's warnings). With `strict` (a file being added to an archive), a file of an
    older version is refused for what a check added since finds (derive.py).

    Only a regular file of at most MAX_FILE_BYTES is read, and its structure is bounded before it is
    built (check_structure, check_runs).
    """
    return load_with_bytes(path, on_warning, strict)[0]


def load_with_bytes(path, on_warning=None, strict=False):
    """(the loaded file, its bytes as read), as load reads them."""
    content = read_regular(path, MAX_FILE_BYTES, "a result file", ResultFileError)
    check_structure(content, path)
    try:
        data = json.loads(content.decode("utf-8"), parse_constant=_no_constant, parse_float=_finite_number,
                          object_pairs_hook=_object)
    except UnicodeDecodeError as e:
        raise ResultFileError(f"{path}: not UTF-8 text (byte {e.start})") from e
    except RecursionError as e:
        raise ResultFileError(f"{path}: nested too deeply to be a result file") from e
    except ValueError as e:
        raise ResultFileError(f"{path}: not a JSON file ({e})") from e
    return checked(data, path, on_warning, strict), content


def checked(data, path="result", on_warning=None, strict=False):
    """A parsed result file validated and with its figures derived again (see load)."""
    check_values(data, path)
    check_runs(data, path)
    validate(data, path)
    if data["schema_version"] == 1:
        data = _upgrade(data)
    for line in derive(data, path, strict):
        data["warnings"] = list(data["warnings"]) + [line]
        if on_warning is not None:
            on_warning(line)
    return data
