#!/usr/bin/env python3
"""Times two plyfold binaries against each other on the benchmark's corpora.

  bench/compare.py OLD NEW [--pairs N] [--corpora many,headers,big] [--compact] [--cold]

For each corpus it first checks that both binaries write the same bytes, then runs them in
alternating pairs (one warm-up run each; with --cold the page cache is dropped before every
run instead, root only) and prints the median of the per-pair ratios NEW/OLD with their spread,
for wall and CPU time, and the load average when the corpus started and ended. Below 1.0 the
new binary is faster. The corpora must exist already (bench/run.sh builds them).

PLYFOLD_BENCH_DIR  the corpora (default: bench/corpora)
PLYFOLD_BENCH_OUT  outputs, in memory (default: /dev/shm/plyfold-bench-out)
"""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import CORPORA, run, sha256  # noqa: E402


def load_average():
    return "/".join(f"{x:.1f}" for x in os.getloadavg())


def spread(values):
    return f"{min(values):.3f}..{max(values):.3f}"


def compare(label, old, new, pairs, cold):
    """Alternates old and new, each pair in the other order than the one before."""
    if not cold:
        run(old)
        run(new)
    wall, cpu, old_ms, new_ms = [], [], [], []
    load_before = load_average()
    for i in range(pairs):
        if i % 2 == 0:
            o, o_cpu = run(old, cold=cold)
            n, n_cpu = run(new, cold=cold)
        else:
            n, n_cpu = run(new, cold=cold)
            o, o_cpu = run(old, cold=cold)
        wall.append(n / o)
        cpu.append(n_cpu / o_cpu if o_cpu > 0 else float("inf"))
        old_ms.append(o * 1000)
        new_ms.append(n * 1000)
    print(f"{label:18s} new/old median {statistics.median(wall):.3f} (spread {spread(wall)}, "
          f"{pairs} pairs)  {statistics.median(new_ms):.0f} vs {statistics.median(old_ms):.0f} ms"
          f"  cpu {statistics.median(cpu):.3f} ({spread(cpu)})  load {load_before} -> "
          f"{load_average()}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--pairs", type=int, default=11)
    parser.add_argument("--corpora", default="many,headers,big")
    parser.add_argument("--compact", action="store_true", help="also time both with -r")
    parser.add_argument("--cold", action="store_true",
                        help="drop the page cache before every run (root only)")
    args = parser.parse_args()
    if args.cold and os.geteuid() != 0:
        print("--cold drops the page cache, which needs root")
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    work = os.environ.get("PLYFOLD_BENCH_DIR", os.path.join(here, "corpora"))
    outputs = os.environ.get("PLYFOLD_BENCH_OUT", "/dev/shm/plyfold-bench-out")
    os.makedirs(outputs, exist_ok=True)
    old_out = os.path.join(outputs, "old.out")
    new_out = os.path.join(outputs, "new.out")

    same = True
    for name in args.corpora.split(","):
        _, suffix = CORPORA[name]
        path = os.path.join(work, name)
        if not os.path.isdir(path):
            print(f"no corpus {path}: build it with bench/run.sh")
            return 2
        for flags in [[], ["-r"]] if args.compact else [[]]:
            old = [os.path.abspath(args.old), "-d", path, "-e", suffix, "-o", old_out] + flags
            new = [os.path.abspath(args.new), "-d", path, "-e", suffix, "-o", new_out] + flags
            label = name + (" -r" if flags else "") + (" cold" if args.cold else "")
            run(old)
            run(new)
            if sha256(old_out) != sha256(new_out):
                print(f"{label:18s} outputs DIFFER: not timed")
                same = False
                continue
            compare(label, old, new, args.pairs, args.cold)
    for f in (old_out, new_out):
        if os.path.exists(f):
            os.remove(f)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
