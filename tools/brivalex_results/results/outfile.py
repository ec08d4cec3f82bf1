"""The files a command writes: a result file's text, and the output file itself, which is checked
before anything runs, locked while the command runs and replaced whole on every write."""

import errno
import fcntl
import functools
import itertools
import json
import os
import stat
import tempfile

from ..base.errors import ToolError
from ..base.inputs import read_regular


def dumps(result):
    return json.dumps(result, indent=2, ensure_ascii=False, allow_nan=False) + "\n"


def encode(result, batch=8192):
    """The text of dumps(result), in pieces of `batch` of the encoder's, so that a large file is never
    held whole."""
    pieces = json.JSONEncoder(indent=2, ensure_ascii=False, allow_nan=False).iterencode(result)
    while True:
        text = "".join(itertools.islice(pieces, batch))
        if not text:
            break
        yield text
    yield "\n"


# --- What an output may replace ---------------------------------------------------

def _is_result_file(head, path):
    """Whether the file is a result file of this tool: a JSON object that says so."""
    if not head.lstrip().startswith(b"{"):
        return False
    data = _json_of(path)
    return (isinstance(data, dict) and isinstance(data.get("tool"), dict)
            and data["tool"].get("name") == "brivalex-results" and "schema_version" in data)


def _json_of(path):
    """The JSON of a file that an output would replace, read as a result file is (no larger, and of no more
    structure), or None."""
    from .resultfile import MAX_FILE_BYTES, check_structure

    try:
        content = read_regular(path, MAX_FILE_BYTES, "a file an output replaces")
        check_structure(content, path)
        return json.loads(content.decode("utf-8"))
    except (ToolError, ValueError, RecursionError):
        return None


def _first_line(head):
    return head.split(b"\n", 1)[0].rstrip(b"\r")


# The files each kind of output may replace, by their content: a file of that
# kind, which the command (or another of its kind) wrote. An empty file holds
# nothing to lose. Anything else is refused, whatever its name.
_KINDS = {
    "png": ("a PNG image", lambda head, path: head.startswith(b"\x89PNG\r\n\x1a\n")),
    "svg": ("an SVG image", lambda head, path: b"<svg" in head[:4096] and head.lstrip()[:1] == b"<"),
    "pdf": ("a PDF document", lambda head, path: head.startswith(b"%PDF-")),
    "eps": ("a PostScript file", lambda head, path: head.startswith(b"%!PS")),
    "ps": ("a PostScript file", lambda head, path: head.startswith(b"%!PS")),
    "jpg": ("a JPEG image", lambda head, path: head.startswith(b"\xff\xd8\xff")),
    "jpeg": ("a JPEG image", lambda head, path: head.startswith(b"\xff\xd8\xff")),
    "csv": ("a CSV export of brivalex-results", lambda head, path: _first_line(head).startswith(b"series,round,run,")),
    "markdown": ("a Markdown export of brivalex-results",
                 lambda head, path: _first_line(head).startswith(b"| series | round | run |")),
    "lnt": ("an LNT report", lambda head, path: isinstance(_json_of(path), dict)
            and {"format_version", "machine", "run", "tests"} <= set(_json_of(path))),
    "bmf": ("a Bencher Metric Format file", lambda head, path: isinstance(_json_of(path), dict)
            and all(isinstance(v, dict) for v in _json_of(path).values())
            and not _is_result_file(head, path)),
}


def check_replace(path, kind, force=False):
    """Refuses, before anything is run or read, to replace an existing file that `kind` of output
    must not replace: never an executable or an ELF file; for a result file ("result") only another
    result file, and that only with `force`; for a chart or an export only a file of its kind."""
    try:
        with open(path, "rb") as f:
            head = f.read(8192)
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        return
    except OSError as e:
        raise ToolError(f"cannot write {path}: {e.strerror}") from e
    if not head:
        return
    if head.startswith(b"\x7fELF") or mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH):
        what = "an ELF file" if head.startswith(b"\x7fELF") else "an executable file"
        raise ToolError(f"cannot write {path}: it is {what}, which no output of brivalex-results replaces")
    if kind == "result":
        if not _is_result_file(head, path):
            raise ToolError(f"cannot write {path}: it exists and is not a result file of brivalex-results "
                            "(name a new file)")
        if not force:
            raise ToolError(f"cannot write {path}: it is a result file already (--force replaces it; "
                            f"run --append {path} adds runs to it)")
        return
    name, matches = _KINDS.get(kind, (None, None))
    if matches is None:
        raise ToolError(f"cannot write {path}: it exists (remove it, or name a new file)")
    if _is_result_file(head, path) or not matches(head, path):
        raise ToolError(f"cannot write {path}: it exists and is not {name}, the only kind of file this "
                        "output replaces (name a new file)")


class OutputFile:
    """The result file a command writes: checked before any run, locked while the command
    runs, and written whole after every finished run (a crash or Ctrl-C keeps the runs
    written so far; a reader never sees half a file).

    Only a regular file (or a name that does not exist yet) is written: a device, a FIFO,
    a directory or a symbolic link is refused, as is a file the command reads.
    """

    def __init__(self, path, inputs=(), kind=None, force=False):
        if path == "":
            raise ToolError("-o: an empty file name (leave -o out to write to standard output)")
        self.path = path
        self._lock = None
        try:
            st = os.lstat(path)
        except FileNotFoundError:
            st = None
        except OSError as e:
            raise ToolError(f"cannot write {path}: {e.strerror}") from e
        if st is not None:
            if stat.S_ISLNK(st.st_mode):
                raise ToolError(f"cannot write {path}: a symbolic link (name the file itself)")
            if not stat.S_ISREG(st.st_mode):
                raise ToolError(f"cannot write {path}: not a regular file")
            for other in inputs:
                try:
                    if os.path.samefile(path, other):
                        raise ToolError(f"cannot write {path}: it is also an input of this command")
                except OSError:
                    continue
            if kind is not None:
                check_replace(path, kind, force)
        directory = os.path.dirname(os.path.abspath(path))
        # Creatable and writable: a temporary file in its directory, as the writes will make.
        try:
            fd, probe = tempfile.mkstemp(prefix=f".{os.path.basename(path)}.", suffix=".tmp", dir=directory)
            os.close(fd)
            os.unlink(probe)
        except OSError as e:
            raise ToolError(f"cannot write {path}: {e.strerror} ({directory})") from e
        if st is not None and not os.access(path, os.W_OK):
            raise ToolError(f"cannot write {path}: {os.strerror(errno.EACCES)}")
        self._take_lock()

    def _take_lock(self):
        # A lock file beside the result: a second command writing the same file is refused
        # while the first runs. The lock is taken again when the file was replaced under it.
        lock_path = self.path + ".lock"
        while True:
            try:
                fd = os.open(lock_path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
            except OSError as e:
                raise ToolError(f"cannot lock {lock_path}: {e.strerror}") from e
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(fd)
                raise ToolError(f"cannot write {self.path}: another command is writing it ({lock_path})")
            try:
                same = os.fstat(fd).st_ino == os.stat(lock_path).st_ino
            except FileNotFoundError:
                same = False
            if same:
                self._lock = (fd, lock_path)
                return
            os.close(fd)

    def write(self, result):
        """Writes the result file whole or not at all."""
        self.write_pieces(piece.encode("utf-8") for piece in encode(result))

    def write_text(self, text):
        self.write_pieces([text.encode("utf-8")])

    def write_bytes(self, data):
        self.write_pieces([data])

    def write_pieces(self, pieces):
        """Writes the pieces of bytes as the file, whole or not at all; a temporary file is removed when the
        write fails."""
        directory = os.path.dirname(os.path.abspath(self.path))
        tmp = None
        try:
            fd, tmp = tempfile.mkstemp(prefix=f".{os.path.basename(self.path)}.", suffix=".tmp", dir=directory)
            with os.fdopen(fd, "wb") as f:
                for piece in pieces:
                    f.write(piece)
                f.flush()
                os.fsync(f.fileno())
            os.chmod(tmp, 0o644 & ~_umask())
            os.replace(tmp, self.path)
            tmp = None
        except OSError as e:
            raise ToolError(f"cannot write {self.path}: {e.strerror}") from e
        finally:
            if tmp is not None:
                try:
                    os.unlink(tmp)
                except OSError:
                    pass

    def close(self):
        if self._lock is not None:
            fd, lock_path = self._lock
            try:
                os.unlink(lock_path)
            except OSError:
                pass
            os.close(fd)
            self._lock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


@functools.lru_cache(maxsize=1)
def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
