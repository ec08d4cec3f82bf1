"""`run`: repeated runs of one or more programs into one result file.

Several programs run in rounds: each round runs every program once, in an
order shuffled afresh (with a recorded seed), so that whatever the machine does
over time falls on every program alike. When the arguments leave the iteration
count to the program's calibration, each program's first run calibrates and
every later run is given that count, so that no later run spends time on it.
"""

import dataclasses
import os
import random
import signal
import sys
import time
from typing import Optional

from ..results import system
from ..results.records import make_multi_result, make_result, make_series, series_of
from .exec import Signals, disturbed_share, execute
from .instructions import INSTRUCTION_ITERATIONS, VALGRIND, count_instructions
from .program import interpret
from .stopping import Looks, may_repeat, more_for_cv
from .summary import disturbed_warnings, disturbers_warnings, same_program_warnings, series_warnings
from ..base.stats import disturbed, summarise
from ..results.system import provenance, utc_now

# The stop reason of a file while its runs go on.
INCOMPLETE = "incomplete"

# The most times one disturbed round is made again, unless run --repeats says otherwise.
MAX_REPEATS = 3


@dataclasses.dataclass(frozen=True)
class RunSettings:
    """What a `run` is asked to do: how many runs, how each is made, and when they stop."""

    rounds: int = 5  # runs of one program, rounds of several (with --until-decided the fewest)
    warmup: int = 0
    pin: Optional[int] = None  # the one logical processor the programs run on
    pin_choice: Optional[dict] = None  # how run chose `pin` itself, when no --pin gave it
    max_cv: Optional[float] = None  # one program: add runs while the CV is above this (percent)
    max_runs: Optional[int] = None
    allow_short: bool = False
    calibrate_each: bool = False
    seed: Optional[int] = None  # of the rounds' shuffles (None: a random one)
    timeout: Optional[float] = None  # seconds, after which a run is stopped
    measure: str = "time"  # or "instructions": each run also counted under valgrind
    until_decided: bool = False
    max_time: Optional[float] = None
    threshold: float = 1.0  # the difference --until-decided decides on, in percent
    repeats: Optional[int] = MAX_REPEATS  # the most times a disturbed round is made again (None: within --max-time)


def _progress(total, enabled, remaining=True):
    """The progress line on standard error; without `remaining`, no estimate of the time left (the
    description tells it)."""
    from tqdm import tqdm

    # No monitor thread: it would run beside the program's timed batch.
    tqdm.monitor_interval = 0
    try:
        columns = os.get_terminal_size(sys.stderr.fileno()).columns
    except OSError:
        columns = 0
    # A terminal that tells no width (a serial console, a bare pty) would make
    # tqdm drop the format below.
    return tqdm(total=total, file=sys.stderr, disable=not enabled, leave=False, ncols=columns or 80,
                bar_format="{desc} [{elapsed} elapsed" + (", {remaining} remaining]" if remaining else "]"))


class Session:
    """The runs of one `run` command: its programs, rounds and what it records.

    `settings` is what was asked; `rounds_asked`, `warmup` and `seed` start from it and, for a file
    that run --append goes on with (`resume`), from the file.
    """

    def __init__(self, programs, settings, *, where=None, argv=None, output=None, progress=None, resume=None):
        self.programs = programs
        self.settings = settings
        self.single = len(programs) == 1
        self.rounds_asked = settings.rounds
        self.warmup = settings.warmup
        self.seed = settings.seed if settings.seed is not None else random.SystemRandom().randrange(1 << 32)
        self.rng = random.Random(self.seed)
        self.where = dict(where or {})
        self.argv = argv
        self.output = output
        self.progress = sys.stderr.isatty() if progress is None else progress
        self.runs = {p.name: [] for p in programs}
        self.warm = {p.name: [] for p in programs}
        self.calibration = {p.name: None for p in programs}
        self.rounds = []
        self.looks = Looks(settings)
        self.attempts = 0
        self.repeated = 0
        self.stop_reason = None
        self.interrupted = None
        # Set when a run with a given iteration count made a short batch without --allow-short:
        # every later run would too, so none is made.
        self.short_stop = None
        self.busy = []
        self._disturbed_spans = []
        self.provenance = {p.name: self._provenance(p) for p in programs}
        self.host_provenance = provenance(cpu=settings.pin,
                                          **{k: v for k, v in self.where.items() if k != "emulated"})
        # The rounds a file given to run --append holds already; the new ones follow them.
        self.resumed = 0
        if resume is not None:
            self._resume(resume)

    def _provenance(self, program):
        """Where `program` runs: this machine, or the board a wrapper of the project emulates."""
        w = dict(self.where)
        if program.emulated:
            w.update(board=w.get("board") or program.board, processor=w.get("processor") or program.core,
                     emulated=True)
        prov = provenance(cpu=self.settings.pin, **w)
        prov["workload"] = system.workload_hash(program.benchmark or program.path)
        return prov

    def _resume(self, data):
        """Goes on from the runs of a result file (run --append): its runs, rounds, calibration and
        provenance are kept, its warm-up is not made again, and the rounds' shuffles go on from its seed."""
        for p, s in zip(self.programs, series_of(data)):
            self.runs[p.name] = list(s["runs"])
            self.warm[p.name] = list(s.get("warmup_runs") or [])
            self.calibration[p.name] = s.get("calibration")
            if s.get("calibration"):
                p.count = s["calibration"]["iterations"]
            self.provenance[p.name] = s["provenance"]
        self.warmup = data["settings"].get("warmup") or 0
        if self.single:
            self.resumed = len(self.runs[self.programs[0].name])
        else:
            self.rounds = list(data["rounds"])
            self.resumed = len(self.rounds)
            self.seed = data["seed"]
            self.host_provenance = data["provenance"]
        self.rounds_asked += self.resumed
        self.rng = random.Random(self.seed)
        # Every attempt at a round shuffled, the ones made again too.
        made_again = sum(r.get("repeats") or 0 for r in self.rounds)
        for _ in range(self.warmup + (0 if self.single else self.resumed + made_again)):
            self.rng.shuffle(list(self.programs))

    def recorded_settings(self):
        """The settings as the result file records them."""
        s = self.settings
        counting = s.measure == "instructions"
        return {"runs": self.rounds_asked, "warmup": self.warmup, "pin": s.pin, "pin_choice": s.pin_choice,
                "max_cv": s.max_cv,
                "max_runs": s.max_runs, "allow_short": s.allow_short, "calibrate_each": s.calibrate_each,
                "measure": s.measure, "timeout": s.timeout, "until_decided": s.until_decided,
                "max_time": s.max_time, "threshold": s.threshold, "repeats": s.repeats,
                "instruction_counter": " ".join(VALGRIND) if counting else None,
                "instruction_iterations": list(INSTRUCTION_ITERATIONS) if counting else None}

    def series(self):
        out = []
        contexts = 1
        for p in self.programs:
            runs, warm = self.runs[p.name], self.warm[p.name]
            ident_contexts = [r["report"]["contexts"] for r in warm + runs if r["report"]]
            contexts = max(contexts, max(ident_contexts, default=1))
            out.append(make_series(runs, warmup_runs=warm, name=p.name, program=p.info(),
                                   settings=self.recorded_settings(), prov=self.provenance[p.name],
                                   calibration=self.calibration[p.name], measure=self.settings.measure,
                                   allow_short=self.settings.allow_short, warnings=series_warnings(runs),
                                   undisturbed=True))
        return out, contexts

    def result(self):
        series, contexts = self.series()
        all_runs = [r for s in series for r in s["warmup_runs"] + s["runs"]]
        warnings = system.warnings_for(all_runs, contexts=contexts, busy=self.busy)
        warnings += disturbers_warnings(all_runs, self.settings.pin)
        warnings += same_program_warnings(self.programs)
        warnings += disturbed_warnings(self.runs.values(), self.rounds, single=self.single,
                                       counting=self.settings.measure == "instructions")
        if self.settings.pin_choice and contexts > 1:
            warnings.append(f"a build of {contexts} contexts ran pinned to processor {self.settings.pin}, which run "
                            f"chose itself: its contexts shared one processor (--no-pin runs it on all)")
        if self.single:
            s = series[0]
            return make_result("run", s["runs"], warmup_runs=s["warmup_runs"], program=s["program"],
                               settings=self.recorded_settings(), prov=s["provenance"], stop_reason=self.stop_reason,
                               command_line=self.argv, calibration=s["calibration"], measure=self.settings.measure,
                               allow_short=self.settings.allow_short, warnings=warnings + s["warnings"])
        result = make_multi_result(series, rounds=self.rounds, seed=self.seed, settings=self.recorded_settings(),
                                   prov=self.host_provenance, stop_reason=self.stop_reason,
                                   command_line=self.argv, warnings=warnings)
        if self.settings.until_decided:
            result["sequential"] = self.looks.rule()
        return result

    def save(self):
        if self.output is not None:
            self.output.write(self.result())

    def finished_runs(self):
        return sum(len(v) for v in self.runs.values()) + sum(len(v) for v in self.warm.values())

    def _calibrating(self, program):
        """Whether the next run of `program` calibrates the count that every later run is given."""
        return program.calibrates and not self.settings.calibrate_each and program.count is None

    def _calibrated(self, program, report, number, warmup):
        """Keeps the count that a calibrating run's report tells."""
        if report is not None and report["iterations"] > 0 and report["contexts"] > 0:
            program.count = report["iterations"] // report["contexts"]
            self.calibration[program.name] = {"iterations": program.count, "contexts": report["contexts"],
                                              "run": number, "warmup": warmup}

    def _one(self, program, number, round_, position, warmup):
        """One run of `program`, or None when a signal stopped it."""
        calibrating = self._calibrating(program)
        command = program.command() if not self.settings.calibrate_each else list(program.prefix + program.args)
        # To the microsecond: runs of a hundredth of a second each start at times of their own.
        started = utc_now("microseconds")
        self._sampler.start()
        usage = {}
        began = time.monotonic()
        code, out, err, wall, timed_out = execute(command, self.settings.pin, self._bar.refresh,
                                                  timeout=self.settings.timeout, signals=self._signals, usage=usage)
        ended = time.monotonic()
        sys_record = self._sampler.stop()
        if self._signals.received:
            return None
        run = interpret(number, code, out, err, wall, warmup=warmup, timed_out=timed_out, round_=round_,
                        position=position, command=command, started_utc=started, system=sys_record)
        rep = run["report"]
        run["disturbed_share"] = disturbed_share(wall, usage, rep["contexts"] if rep else 1)
        if disturbed(run):
            # Who ran on its processor meanwhile is told once the watch has its last sample.
            self._disturbed_spans.append((run, began, ended))
        if calibrating:
            self._calibrated(program, rep, number, warmup)
        if self.settings.measure == "instructions" and not warmup:
            count, why = count_instructions(program, self.settings.pin, self._signals)
            if self._signals.received:
                return None
            run["instructions"] = count
            if why:
                run["message"] += f"; no instruction count: {why}"
        return run

    def _describe(self, what, k, planned, limit):
        if self.settings.until_decided:
            # The rounds grow until a look decides: the count so far, and the time left of --max-time.
            left = max(0.0, self.settings.max_time - (time.monotonic() - self._started))
            return f"round {k}, {left:.0f} s left of --max-time {self.settings.max_time:g} s"
        upto = f" (at most {limit})" if self.settings.max_cv is not None else ""
        return f"{what} {k} of {planned}{upto}"

    def _stops_short(self, program, run):
        """Whether a run with the iteration count the command gave made a batch that is short and
        nothing else, which the later runs would make too; without --allow-short none of them counts."""
        if self.settings.allow_short or program.calibrates or run["problems"] != ["short-batch"]:
            return False
        self.short_stop = (f"stopped after run {run['run']}{' (warm-up)' if run['warmup'] else ''}: its given "
                           f"iteration count makes a batch shorter than ten seconds, and so would every run; "
                           f"add --allow-short to count such runs, or give a larger count")
        return True

    def run(self):
        """Makes the runs (and saves the file after each); returns the result."""
        self._sampler = system.Sampler()
        self._disturbed_spans = []
        watch = system.BusyWatch(avoid=self.settings.pin)
        watch.start()
        warmup = 0 if self.resumed else self.warmup
        self._bar = _progress((warmup + self.rounds_asked - self.resumed) * len(self.programs), self.progress,
                              remaining=not self.settings.until_decided)
        self._started = time.monotonic()
        self.attempts = 0
        # Until the last run is in, a file written says so: a file left by SIGKILL or a full disk is
        # "incomplete", never "5 runs as asked".
        self.stop_reason = INCOMPLETE
        try:
            with Signals() as signals:
                self._signals = signals
                self._warm_up(warmup)
                k, final = self._all_rounds(warmup)
                self._stopped(k, final)
        finally:
            self._bar.close()
        self.busy = watch.stop()
        for run, began, ended in self._disturbed_spans:
            run["disturbed_by"] = [{"name": name, "pid": pid, "cpu_seconds": round(t, 3)}
                                   for name, pid, t in watch.on_processor(began, ended, self.settings.pin)[:3]]
        self.save()
        return self.result()

    def _named(self, text, program):
        return text + (f" ({program.name})" if len(self.programs) > 1 else "")

    def _warm_up(self, count):
        for k in range(1, count + 1):
            order = list(self.programs)
            self.rng.shuffle(order)
            for p in order:
                self._bar.set_description_str(self._named(f"warm-up {k} of {self.warmup}", p))
                run = self._one(p, k, None, None, True)
                if run is None:
                    break
                self.warm[p.name].append(run)
                self.save()
                self._bar.update(1)
                if self._stops_short(p, run):
                    break
            if self._signals.received or self.short_stop:
                break

    def _all_rounds(self, warmup):
        """The rounds, until they are all made or a rule stops them; returns (the last round, why they
        stopped when a rule stopped them)."""
        limit = self.settings.max_runs if self.settings.max_cv is not None else self.rounds_asked
        planned = self.rounds_asked
        k = self.resumed
        repeats = 0
        while not self._signals.received and not self.short_stop:
            if repeats == 0:
                if k >= planned:
                    more, reason = self._more(k, limit)
                    if not more:
                        return k, reason
                    planned += 1
                    self._bar.total = (warmup + planned - self.resumed) * len(self.programs)
                k += 1
            repeats = self._round(k, repeats, planned, limit)
        return k, None

    def _round(self, k, repeats, planned, limit):
        """One attempt at round k; returns how many times it has been made again (0: the next is a new one)."""
        n = len(self.programs)
        order = list(self.programs)
        if n > 1:
            self.rng.shuffle(order)
        done = []
        self.attempts += 1
        for pos, p in enumerate(order, start=1):
            what = "run" if self.single else "round"
            self._bar.set_description_str(self._named(self._describe(what, k, planned, limit), p))
            run = self._one(p, len(self.runs[p.name]) + 1, k, pos, False)
            if run is None:
                break
            self.runs[p.name].append(run)
            done.append(p.name)
            if len(done) == n:
                repeats = self._round_made(k, done, repeats, planned)
            self.save()
            self._bar.update(1)
            if self._stops_short(p, run):
                break
        if (self._signals.received or self.short_stop) and len(done) != n and done:
            # A round cut short: its finished runs stay, the round has no pairs.
            self.rounds.append({"round": k, "order": done, "repeats": repeats, "stayed_disturbed": False})
        return repeats

    def _round_made(self, k, order, repeats, planned):
        """Records a round whose runs are all made; a disturbed one is set aside to be made again while it
        may be. Returns the repeats of the next attempt."""
        self.rounds.append({"round": k, "order": order, "repeats": repeats, "stayed_disturbed": False})
        # Instruction counts do not depend on the load: a disturbed round of them is made once. One
        # program's runs are made again for its score to be publishable, which short batches never are.
        if (self.settings.measure == "instructions" or (self.single and self.settings.allow_short)
                or not self._disturbed(k)):
            return 0
        if may_repeat(self.settings, self.rounds_asked, repeats, self.attempts, planned - k,
                      time.monotonic() - self._started):
            self._set_aside(k, "superseded")
            self.rounds.pop()
            self.repeated += repeats == 0
            self._bar.total += len(self.programs)
            return repeats + 1
        self.rounds[-1]["stayed_disturbed"] = True
        return 0

    def _stopped(self, k, final):
        """The stop reason once the runs are over."""
        if self._signals.received:
            finished = sum(len(v) for v in self.runs.values())
            name = signal.Signals(self._signals.received).name
            self.stop_reason = f"interrupted by {name} after {finished} run{'s' if finished != 1 else ''}"
            self.interrupted = self._signals.received
        elif self.short_stop:
            self.stop_reason = self.short_stop
            self.interrupted = None
        else:
            self.stop_reason = final or (f"{k} run{'s' if k != 1 else ''} as asked" if self.single else
                                         f"{k} round{'s' if k != 1 else ''} as asked")
            self.interrupted = None

    def _disturbed(self, k):
        """Whether a run of the round just finished did not have its processor for long."""
        return any(r["round"] == k and not r.get("superseded") and disturbed(r)
                   for runs in self.runs.values() for r in runs[-1:])

    def _set_aside(self, k, why):
        for runs in self.runs.values():
            if runs and runs[-1]["round"] == k:
                runs[-1][why] = True
                runs[-1]["message"] += (f"; did not have its processor: {'it' if self.single else 'its round'} "
                                        f"was made again")

    def _more(self, k, limit):
        """Whether to add a round after k rounds, and why the runs stop when not."""
        if self.settings.max_cv is not None:
            cv = summarise(self.runs[self.programs[0].name])["cv_percent"]
            return more_for_cv(self.settings.max_cv, cv, k, limit)
        if self.settings.until_decided:
            return self.looks.more(k, self.rounds_asked, self.attempts, time.monotonic() - self._started,
                                   self.result)
        return False, None
