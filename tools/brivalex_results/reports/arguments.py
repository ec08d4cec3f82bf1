"""The benchmark's arguments as the program reads them: its numbers, the iteration count, and the
parameters its report shows for a command line.

The program reads every argument with one number parser (`parseval` here does
as it does) and gives the arguments these places: 1-3 the seeds, 4 the
iteration count (0: calibrate), 5 the kernel mask, 7 the work-area size.
"""

# The program's defaults: the seeds of "0 0 0" and of a lone "1", the kernels run, the work area.
PERFORMANCE_SEEDS = (0, 0, 0x66)
VALIDATION_SEEDS = (0x3415, 0x3415, 0x66)
ALL_KERNELS = 7
DEFAULT_WORK_AREA = 2000

_MASK32 = 0xFFFFFFFF


def parseval(text):
    """A command-line value as the benchmark reads it (wrapping 32-bit arithmetic), as unsigned 32 bits.

    An optional "-", then decimal digits or "0x" and lowercase hexadecimal digits, then an optional "K"
    or "M"; the first other character ends the number, and any text gives one.
    """
    i, sign, value = 0, 1, 0
    if text.startswith("-"):
        sign, i = -1, 1
    base, digits = (16, "0123456789abcdef") if text.startswith("0x", i) else (10, "0123456789")
    if base == 16:
        i += 2
    while i < len(text) and text[i] in digits:
        value = (value * base + int(text[i], base)) & _MASK32
        i += 1
    if i < len(text) and text[i] == "K":
        value = (value * 1024) & _MASK32
    elif i < len(text) and text[i] == "M":
        value = (value * 1048576) & _MASK32
    return (value * sign) & _MASK32


def argument(args, position):
    """The value of the argument at `position` (1 for the first), 0 when there is none."""
    return parseval(args[position - 1]) if len(args) >= position else 0


def calibrates(args):
    """Whether the arguments leave the iteration count to the program's calibration."""
    return argument(args, 4) == 0


def with_iterations(args, count):
    """The benchmark's arguments with `count` as its fourth (the iteration count)."""
    args = list(args) + ["0"] * max(0, 3 - len(args))
    return args[:3] + [str(count)] + args[4:]


def kernel_mask(args):
    """The kernels the arguments run, as the mask's three bits (0 is all of them)."""
    return (argument(args, 5) or ALL_KERNELS) & ALL_KERNELS


def crc16_fold(value, crc):
    """Folds the low 16 bits of `value` into the CRC-16/ARC register `crc`, low byte first."""
    for byte in (value & 0xFF, (value >> 8) & 0xFF):
        for _ in range(8):
            x = (byte ^ crc) & 1
            byte >>= 1
            crc >>= 1
            if x:
                crc ^= 0xA001
    return crc


def expected_parameters(args):
    """The per-kernel size, the seed checksum and the iteration count (0: calibrated) that the benchmark
    reads from `args`, as its report will show them."""
    seeds = tuple(argument(args, i) & 0xFFFF for i in (1, 2, 3))
    if seeds == (0, 0, 0):
        seeds = PERFORMANCE_SEEDS
    if seeds == (1, 0, 0):
        seeds = VALIDATION_SEEDS
    size = argument(args, 7) & 0xFFFF
    if size & 0x8000:
        size |= 0xFFFF0000
    size = size or DEFAULT_WORK_AREA
    kernels = bin(kernel_mask(args)).count("1")
    per_kernel = size // kernels if kernels else 0
    crc = 0
    for v in seeds + (per_kernel,):
        crc = crc16_fold(v, crc)
    return {"size": per_kernel, "seedcrc": f"0x{crc:04x}", "iterations": argument(args, 4)}
