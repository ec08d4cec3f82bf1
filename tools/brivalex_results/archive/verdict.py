"""The comparison of two stored results, made by `compare` itself."""

from ..compare import compare
from ..compare_output import as_json
from ..records import FILE_FIELDS


def compare_series(a, b, *, same_file=False, names=("A", "B")):
    """compare's JSON object for B against A (two stored series).

    Two series of one interleaved file are compared round by round, as
    `compare FILE` does; series of different files as `compare A.json B.json`
    does, with its warning that drift cannot be told from a difference.
    """
    if same_file:
        shared = {k: a[k] for k in FILE_FIELDS if k in a}
        interleaved = dict(shared, series=[a, b], warnings=[])
        result = compare([interleaved], [names[0]])
    else:
        result = compare([a, b], list(names))
    return as_json(result)
