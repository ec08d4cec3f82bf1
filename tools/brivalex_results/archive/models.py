"""The tables of the results archive.

One row of `results` is one series of one result file: the columns that the
lists, filters and charts need, and the whole series as JSON so that no field
is lost. The file itself is kept byte for byte in `files`, so that a later
version of this program can read it again. A change to these tables is a new
migration under migrations/versions, never an edit of an old one.
"""

from sqlalchemy import (Boolean, Column, DateTime, Float, ForeignKey, Index, Integer, LargeBinary, String, Text,
                        UniqueConstraint, text)
from sqlalchemy.orm import declarative_base, relationship

Base = declarative_base()

# The columns that make a series one series.
SERIES_KEY = ("host", "board", "parameters", "compiler", "flags", "name", "workload")
# The results that are not history: neither replaced by a longer version nor a copy of another.
CURRENT = "replaced_by IS NULL AND copy_of IS NULL"
# The largest id of a row: ids are 64-bit signed integers in every database.
ID_MAX = (1 << 63) - 1


class StoredFile(Base):
    """A result file as it was added, byte for byte."""

    __tablename__ = "files"
    id = Column(Integer, primary_key=True)
    sha256 = Column(String(64), nullable=False, unique=True)
    name = Column(Text, nullable=False)
    content = Column(LargeBinary, nullable=False)
    schema_version = Column(Integer)
    added_utc = Column(DateTime, nullable=False)
    results = relationship("Result", back_populates="file")


class Series(Base):
    """The points of one host, board, parameter set, compiler (its exact version text) and set of flags, or
    of one name the user gave in place of the compiler and flags; and of one workload source where the
    files name it. Ordered by date or build label.

    Every column of the key is text, '' where there is nothing: a null would make two equal keys differ.
    """

    __tablename__ = "series"
    __table_args__ = (UniqueConstraint(*SERIES_KEY, name="series_key"),)
    id = Column(Integer, primary_key=True)
    host = Column(Text, nullable=False)
    board = Column(Text, nullable=False)
    parameters = Column(Text, nullable=False)
    compiler = Column(Text, nullable=False, server_default="")
    flags = Column(Text, nullable=False, server_default="")
    name = Column(Text, nullable=False, server_default="")
    workload = Column(Text, nullable=False, server_default="")
    results = relationship("Result", back_populates="series")


class Result(Base):
    """One series of one result file: one program's runs on one machine.

    A result replaced by a longer version of itself, or found to be a copy of an
    older one, stays as history: `replaced_by` or `copy_of` names the result
    that stands for it, and only the others are listed, judged and counted.
    """

    __tablename__ = "results"
    # The same runs are one result: no two results that are not history have the same runs.
    __table_args__ = (Index("results_current_runs", "runs_sha256", unique=True, sqlite_where=text(CURRENT),
                            postgresql_where=text(CURRENT)),)
    id = Column(Integer, primary_key=True)
    # The SHA-256 of the keys of the series' runs, in any order (points.runs_digest).
    runs_sha256 = Column(String(64), nullable=False)
    file_id = Column(Integer, ForeignKey("files.id"), nullable=False, index=True)
    series_index = Column(Integer, nullable=False)
    series_id = Column(Integer, ForeignKey("series.id"), nullable=False, index=True)
    added_utc = Column(DateTime, nullable=False)

    program = Column(Text)
    label = Column(Text)
    date_utc = Column(DateTime, index=True)
    processor = Column(Text)
    mhz = Column(Float)
    emulated = Column(Boolean, nullable=False)
    publishable = Column(Boolean, nullable=False)
    compiler_version = Column(Text)
    compiler_flags = Column(Text)
    memory = Column(Text)
    contexts = Column(Integer)
    run_kind = Column(Text)
    seedcrc = Column(String(6))
    status = Column(Text, nullable=False)

    runs_total = Column(Integer, nullable=False)
    runs_counted = Column(Integer, nullable=False)
    score = Column(Float)
    score_low = Column(Float)
    score_high = Column(Float)
    cv_percent = Column(Float)
    score_per_mhz = Column(Float)

    # The name of the upload token that uploaded it; null for `archive add`.
    uploaded_by = Column(Text)

    # The whole series as the reader derived it from the file (JSON text).
    data = Column(Text, nullable=False)

    # The longer version that replaced it, and when; or the result it is a copy of.
    replaced_by = Column(Integer, ForeignKey("results.id"), index=True)
    replaced_utc = Column(DateTime)
    copy_of = Column(Integer, ForeignKey("results.id"), index=True)

    file = relationship("StoredFile", back_populates="results")
    series = relationship("Series", back_populates="results")
    runs = relationship("Run", back_populates="result", cascade="all, delete-orphan", order_by="Run.position")
    # Read only: the columns above are what is written.
    replacement = relationship("Result", remote_side=[id], foreign_keys=[replaced_by], viewonly=True)
    replaced = relationship("Result", foreign_keys=[replaced_by], order_by="Result.id", viewonly=True)


class Run(Base):
    """One run of a stored result, warm-up runs first (`position` counts them all)."""

    __tablename__ = "runs"
    id = Column(Integer, primary_key=True)
    result_id = Column(Integer, ForeignKey("results.id", ondelete="CASCADE"), nullable=False, index=True)
    position = Column(Integer, nullable=False)
    number = Column(Integer)
    warmup = Column(Boolean, nullable=False)
    valid = Column(Boolean, nullable=False)
    # Whether its score counts in the result's figures.
    counted = Column(Boolean, nullable=False)
    status = Column(Text, nullable=False)
    score = Column(Float)
    wall_seconds = Column(Float)
    # With `started_key`, what makes the run that run (points.run_key): the SHA-256 of its report text (of
    # what it printed and how it ended, when there is no report), and its start time as the key has it.
    sha256 = Column(String(64), nullable=False, index=True)
    started_key = Column(Text)
    result = relationship("Result", back_populates="runs")
