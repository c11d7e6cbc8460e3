#!/usr/bin/env python3
"""The form at rest: what it costs while nobody types.

  bench/idle_form.py [BINARY] [--seconds 20] [--runs 3]

Starts the form (BINARY, default build/plyfold) on a pseudo-terminal of 80x24 cells and leaves
it alone for SECONDS, in two places: in the directory field, where only the cursor blinks, and
at the toggle position, where nothing changes. For each it prints, as the median of RUNS runs:

  CPU        user + system time of all the program's threads while it was at rest: the whole
             run's (from wait4) less that of the same run without the pause
  wake-ups   voluntary context switches while at rest, counted the same way: each time a
             thread wakes and goes back to sleep
  bytes      written to the terminal while at rest, the number of paints among them (each
             moves the cursor up to the frame's first line) and the bytes of one paint

Not run in CI; the figures depend on the machine and on what else runs on it.
"""

import argparse
import os
import pty
import select
import statistics
import struct
import sys
import termios
import time
import fcntl

HELP_LINE = "cursor: \u2191\u2193 \u2022 toggle option: space".encode()
TOGGLE_FOCUSED = b"\x1b[38;5;205m[ Submit ]\x1b[0m"
PAINT_START = b"\x1b[8A"  # up from the form's last line to its first


def read_until(fd, wanted, limit=30.0):
    """Reads until `wanted` has come; returns everything read."""
    data = b""
    deadline = time.monotonic() + limit
    while wanted not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise SystemExit(f"the form did not show {wanted!r}; it wrote {data!r}")
        data += os.read(fd, 65536)
    return data


def read_for(fd, seconds):
    """Everything written during `seconds`."""
    data = b""
    deadline = time.monotonic() + seconds
    while (left := deadline - time.monotonic()) > 0:
        if select.select([fd], [], [], left)[0]:
            data += os.read(fd, 65536)
    return data


def drain_until_exit(fd, pid):
    while True:
        try:
            if select.select([fd], [], [], 0.1)[0] and not os.read(fd, 65536):
                break
        except OSError:  # the terminal's other side has closed
            break
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done:
            return status, usage
    return os.wait4(pid, 0)[1:]


def run_once(binary, place, seconds):
    """One run; returns (cpu seconds, voluntary switches, bytes written while at rest)."""
    env = dict(os.environ, TERM="xterm-256color")
    for name in ("NO_COLOR", "CI", "CLICOLOR", "CLICOLOR_FORCE"):
        env.pop(name, None)
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir("/tmp")
        os.execve(binary, [binary], env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    read_until(fd, HELP_LINE)
    if place == "toggle":
        os.write(fd, b"\x1b[A")
        read_until(fd, TOGGLE_FOCUSED)
    rest = read_for(fd, seconds)
    os.write(fd, b"\x1b")
    status, usage = drain_until_exit(fd, pid)
    os.close(fd)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        raise SystemExit(f"the form ended with status {status}")
    return usage.ru_utime + usage.ru_stime, usage.ru_nvcsw, rest


def measure(binary, place, seconds, runs):
    cpu, switches, sizes, paints = [], [], [], []
    for _ in range(runs):
        base_cpu, base_switches, _ = run_once(binary, place, 0)
        run_cpu, run_switches, rest = run_once(binary, place, seconds)
        cpu.append(run_cpu - base_cpu)
        switches.append(run_switches - base_switches)
        sizes.append(len(rest))
        paints.append(rest.count(PAINT_START))
    return (statistics.median(cpu), statistics.median(switches), statistics.median(sizes),
            statistics.median(paints))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?", default="build/plyfold")
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    print(f"{binary}: the form at rest for {args.seconds:g} s on 80x24, median of {args.runs}")
    print(f"{'':18}{'CPU':>10}{'wake-ups':>10}{'bytes':>8}{'paints':>8}{'bytes/paint':>13}")
    for place, label in (("field", "directory field"), ("toggle", "toggle position")):
        cpu, switches, size, paints = measure(binary, place, args.seconds, args.runs)
        per_paint = f"{size / paints:.0f}" if paints else "-"
        print(f"{label:18}{cpu * 1000:>8.1f}ms{switches:>10.0f}{size:>8.0f}{paints:>8.0f}"
              f"{per_paint:>13}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
