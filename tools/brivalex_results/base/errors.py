"""The errors of brivalex-results: each stops a command with one line."""


class ToolError(Exception):
    """Something that stops a command before it could do its work (exit status 1)."""


class ResultFileError(ToolError):
    """A result file that cannot be read or is not one of ours."""


class Forbidden(ToolError):
    """What the one asking may not do: an upload that would replace a result sent under another token."""


class InconsistentFile(ResultFileError):
    """A result file whose stored figures are not what its runs give: edited, or corrupted."""


class ReportError(Exception):
    """A report line that cannot be read; names the line and what was wrong with it."""

    def __init__(self, line_number, text, reason, source=None):
        self.line_number = line_number
        self.text = text
        self.reason = reason
        self.source = source
        super().__init__(str(self))

    def __str__(self):
        where = f"{self.source}:{self.line_number}" if self.source else f"line {self.line_number}"
        if self.text is None:
            return f"{where}: {self.reason}"
        # The line as repr shows it (no control character reaches a terminal), and no longer than a line.
        text = self.text if len(self.text) <= 100 else self.text[:80] + "..."
        return f"{where}: {self.reason}: {text!r}"


class TruncatedReport(ReportError):
    """A report that stops before its verdict: the program (or board) died while printing it."""
