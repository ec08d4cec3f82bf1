"""run --serial: the options of run that drive a board on a serial port, and the runs on it."""

from . import argtypes
from ..base import exits
from ..measure.summary import emit
from ..measure.serial_checks import clock_lines
from ..measure.serial_line import Line, SerialFault
from ..measure.serial_session import BoardProgram, BoardSettings, SerialSession, split_command
from . import where
from .output import refuses_terminal, say, stdout_if_dash
from .run_outcome import finish, run_settings


def add_options(p):
    """The options of `run` that drive a board on a serial port."""
    g = p.add_argument_group("a board on a serial port (docs/boards.md)")
    g.add_argument("--serial", metavar="DEVICE",
                   help="run on the board whose console is this serial device (/dev/ttyACM0, /dev/ttyUSB0, a "
                        "pty): each --program names an image (ELF) instead of a command, ARGS are the line sent")
    g.add_argument("--baud", type=argtypes.positive, default=115200, metavar="N",
                   help="the serial line's speed (default 115200)")
    g.add_argument("--flash", metavar="'CMD {elf}'",
                   help="the command that writes an image to the board ({elf}: its path, as one word), run "
                        "before every run whose image is not the one flashed last; without --reset, before "
                        "every run (flashing restarts the board)")
    g.add_argument("--reset", metavar="'CMD'", help="the command that restarts the board, run before every run")
    g.add_argument("--ready-timeout", type=argtypes.board_seconds, default=30.0,
                   metavar="SEC", help="how long to wait for the board's ready line (default 30)")
    g.add_argument("--virtual-clock", action="store_true",
                   help="the board's time is virtual (an emulator with -icount): skip the check of its clock "
                        "against the host's (the result is then never publishable)")
    g.add_argument("--setup-time", type=argtypes.board_seconds, metavar="SEC",
                   help="the board's work between its start line and its timed batch, which the clock check "
                        "allows the host's time beyond the board's (default: measured, the shortest of three "
                        "runs of one iteration before the first checked run of each image)")


def _images(parser, args):
    """The images to run (None: the one the board has) and the line's words, once the options are checked."""
    if args.pin is not None:
        parser.error("--pin has no meaning with --serial: the board runs the benchmark")
    if args.measure != "time":
        parser.error("--measure instructions counts a host program; with --serial the board runs")
    extra = ([args.program] if args.program is not None else []) + list(args.args)
    if extra and extra[0] == "--":
        extra = extra[1:]
    images = args.programs or [None]
    if len(images) > 1 and args.flash is None:
        parser.error("several --program images need --flash 'CMD {elf}' to put each on the board")
    if args.flash is not None:
        split_command("--flash", args.flash)
        if "{elf}" not in args.flash:
            parser.error("--flash: the command must name the image as {elf}")
        if images == [None]:
            parser.error("--flash needs --program ELF: the image to flash")
    if args.reset is not None:
        split_command("--reset", args.reset)
    return images, extra


def _settings(args):
    """(what the session is asked, how it drives the board), from the options."""
    board = BoardSettings(flash=args.flash, reset=args.reset, ready_timeout=args.ready_timeout,
                          run_timeout=args.timeout if args.timeout is not None else BoardSettings.run_timeout,
                          virtual_clock=args.virtual_clock, setup_seconds=args.setup_time)
    # The file records the settings the runs were made with: the board's wait for a run's end marker is
    # its run timeout.
    return run_settings(args, timeout=board.run_timeout), board


def main(parser, args, command_line):
    """`run --serial`: returns the exit status."""
    from ..results.outfile import OutputFile

    images, extra = _images(parser, args)
    if refuses_terminal(args.output):
        return exits.EXIT_USAGE
    path = stdout_if_dash(args.output)
    output = OutputFile(path, inputs=[i for i in images if i], kind="result", force=args.force) \
        if path is not None else None
    line = None
    try:
        recorded = where.recorded(args)
        programs = [BoardProgram(elf, extra, i, board=args.board, processor=args.processor,
                                 emulated=args.emulated) for i, elf in enumerate(images)]
        line = Line(args.serial, args.baud)
        session = SerialSession(programs, *_settings(args), line=line, where=recorded, argv=command_line,
                                output=output)
        result = _runs(session, output, path)
    except SerialFault as e:
        say([str(e)])
        return e.status
    finally:
        if line is not None:
            line.close()
        if output is not None:
            output.close()
    return finish(args, result, session.interrupted, path, clock_lines(result))


def _runs(session, output, path):
    """The session's result; after a fault, the runs finished before it are kept in the file."""
    try:
        result = session.run()
    except SerialFault as e:
        kept = session.finished_runs()
        if kept and output is not None:
            session.stop_reason = f"stopped by a fault: {e}"
            session.save()
        keep = f" ({kept} finished run{'s' if kept != 1 else ''} kept in {path})" if kept and output else ""
        raise SerialFault(e.status, f"{e}{keep}") from None
    if output is None:
        emit(result, None)
    return result
