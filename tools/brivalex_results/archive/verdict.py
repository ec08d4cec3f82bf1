"""The comparison of two stored results, made by `compare` itself from the files they came from."""

import os
import tempfile

from ..analysis.compare import compare
from ..analysis.compare_output import as_json
from ..base.errors import ToolError
from ..results.records import series_of
from ..results.resultfile import load


def stored_file(name, content):
    """A stored file read again as `compare` reads a file: through the same reader, which checks it and
    derives every figure again (the file's own warnings included)."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "stored.json")
        with open(path, "wb") as f:
            f.write(content)
        try:
            return load(path)
        except ToolError as e:
            # The message names the file as it was added, not the temporary copy.
            raise type(e)(str(e).replace(path, name)) from None


def compare_stored(a, b):
    """(compare's result, its JSON object) for B against A, each a (file name, file bytes, series index).

    Two series of one interleaved file are compared as `compare FILE` compares them: round by round,
    by the file's recorded --until-decided rule, with the file's warnings and settings. Series of
    different files are compared as `compare A.json B.json` does, with its warning that drift cannot be
    told from a difference.
    """
    (name_a, content_a, index_a), (name_b, content_b, index_b) = a, b
    file_a = stored_file(name_a, content_a)
    if content_a == content_b and "series" in file_a:
        picked = dict(file_a, series=[file_a["series"][index_a], file_a["series"][index_b]])
        result = compare([picked], [name_a])
    else:
        file_b = file_a if content_a == content_b else stored_file(name_b, content_b)
        result = compare([_one(file_a, index_a), _one(file_b, index_b)], [name_a, name_b])
    return result, as_json(result)


def _one(loaded, index):
    """The file itself when it holds one series, else its series `index` in the shape of a file of one."""
    return loaded if "series" not in loaded else series_of(loaded)[index]
