#!/usr/bin/env python3
"""Times the suffix completion after -e in one directory of 1,000,000 entries.

    bench/completion.py [--plyfold build/plyfold] [--work bench/corpora] [--runs 11]

Builds the directory once (empty files with a handful of suffixes, cached under the work
directory, on disk), then runs `plyfold __complete -d DIR -e ""` as a shell does on a tab,
each run a process of its own, and prints the median and slowest wall time and the largest
peak resident memory of the runs against the budget: well under 0.2 s and a few MiB, because
the survey reads a fixed number of entries however large the directory is. For scale it also
times one full listing of the directory (`find DIR -maxdepth 1`), which the survey must not
come near. Not run in CI. The exit status is 0 when the budget is met.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ENTRIES = 1_000_000
SUFFIXES = [".c", ".h", ".txt", ".md", ".json", ".py", ".rs"]
TIME_BUDGET_SECONDS = 0.2
MEMORY_BUDGET_KIB = 8 * 1024


def build_directory(path):
    """Fills path with ENTRIES empty files once; a finished directory is marked and reused."""
    done = os.path.join(os.path.dirname(path), os.path.basename(path) + ".done")
    if os.path.exists(done):
        return
    os.makedirs(path, exist_ok=True)
    print(f"building {path} ({ENTRIES:,} files, once)", flush=True)
    directory = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for i in range(ENTRIES):
            name = f"f{i:07d}{SUFFIXES[i % len(SUFFIXES)]}"
            os.close(os.open(name, os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=directory))
    finally:
        os.close(directory)
    open(done, "w").close()


def timed_run(argv):
    """Wall seconds and peak resident KiB of one run of argv, and its standard output.

    The peak comes from /usr/bin/time: a child forked from this Python process would count
    the interpreter's own pages in its peak.
    """
    start = time.perf_counter()
    child = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], capture_output=True)
    elapsed = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit(f"{argv[0]} failed with status {child.returncode}: {child.stderr.decode()}")
    peak = int(child.stderr.decode().split()[-1])
    return elapsed, peak, child.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plyfold", default="build/plyfold")
    parser.add_argument("--work", default="bench/corpora")
    parser.add_argument("--runs", type=int, default=11)
    args = parser.parse_args()

    directory = os.path.abspath(os.path.join(args.work, "million-entries"))
    build_directory(directory)
    request = [args.plyfold, "__complete", "-d", directory, "-e", ""]

    timed_run(request)  # warm-up: the directory's first blocks in the page cache
    times, peaks = [], []
    for _ in range(args.runs):
        elapsed, peak, out = timed_run(request)
        times.append(elapsed)
        peaks.append(peak)
    offered = out.decode(errors="replace").splitlines()
    listing, _, _ = timed_run(["find", directory, "-maxdepth", "1"])

    median, slowest, peak = statistics.median(times), max(times), max(peaks)
    met = slowest < TIME_BUDGET_SECONDS and peak <= MEMORY_BUDGET_KIB
    print(f"-e completion in {ENTRIES:,} entries: median {median:.3f} s, slowest {slowest:.3f} s "
          f"over {args.runs} runs, peak {peak / 1024:.1f} MiB "
          f"(budget {TIME_BUDGET_SECONDS} s, {MEMORY_BUDGET_KIB // 1024} MiB): "
          f"{'met' if met else 'NOT MET'}")
    print(f"  offered {len(offered) - 1} suffixes ({', '.join(offered[:3])}, ...); "
          f"one full listing by find takes {listing:.3f} s")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
