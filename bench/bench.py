#!/usr/bin/env python3
"""Times plyfold against a find | sort | xargs cat pipeline on three corpora.

Run through bench/run.sh, which builds the programs first. Steps:
  1. Builds the corpora once (fixed seeds, cached under the work directory):
       many     about 50,000 files of about 2 KiB in nested directories, plus non-matching files
       headers  a copy of /usr/include without its links, suffix ".h"
       big      one 1 GiB text file with lines, spaces and tabs
  2. Checks that plyfold's output on each corpus, plain and with -r, is byte-identical to the
     output of the simple first design (bench/reference_concat.cpp); the reference's digests are
     computed once per corpus and cached beside it.
  3. Times paired runs (plyfold, then the baseline, again and again, after one warm-up run each)
     and prints the median and spread of the per-pair ratios, and peak memory on every corpus.
  4. With --cold (root only), times paired runs again with the page cache dropped before every
     run of either command, as on a tree fresh from a clone or a reboot.
"""

import argparse
import hashlib
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time

TARGETS = {
    "many": 0.35,
    "headers": 0.5,
    "big": 1.0,
    "big -r / plain": 2.0,
    "many cold": 0.25,
    "headers cold": 0.35,
    "big cold": None,  # shown, no target: both wait on the disk alike
}
MEMORY_TARGET_KIB = 64 * 1024


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------- corpora

WORDS = [
    "int", "return", "struct", "const", "void", "static", "if", "else", "for", "while",
    "value", "result", "buffer", "size", "index", "name", "path", "error", "data", "count",
    "{", "}", "(", ")", ";", "=", "==", "+", "->", "//", "/*", "*/", "#include", "<stdio.h>",
]


def random_text(rng, size):
    """Lines of words with indentation (spaces or tabs), runs of spaces and blank lines."""
    parts = []
    total = 0
    while total < size:
        indent = rng.choice(["", "  ", "    ", "\t", "\t\t", "        "])
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(0, 12)))
        if rng.random() < 0.1:
            words += "   \t  "
        line = indent + words + ("\r\n" if rng.random() < 0.05 else "\n")
        if rng.random() < 0.08:
            line += "\n"
        parts.append(line)
        total += len(line)
    return "".join(parts).encode()[:size]


def make_many(path):
    rng = random.Random(50000)
    pool = random_text(rng, 4 << 20)
    tmp = path + ".partial"
    shutil.rmtree(tmp, ignore_errors=True)
    files = 0
    for a in range(20):
        for b in range(25):
            d = os.path.join(tmp, f"pkg{a:02d}", f"mod{b:02d}")
            if b % 5 == 0:
                d = os.path.join(d, "inner")
            os.makedirs(d)
            for c in range(100):
                size = rng.randint(1024, 3072)
                start = rng.randrange(0, len(pool) - size)
                with open(os.path.join(d, f"file{c:03d}.txt"), "wb") as f:
                    f.write(pool[start:start + size])
                files += 1
                if c % 5 == 0:
                    with open(os.path.join(d, f"blob{c:03d}.bin"), "wb") as f:
                        f.write(pool[start:start + 512])
    os.rename(tmp, path)
    log(f"  many: {files} matching files")


def make_headers(path):
    tmp = path + ".partial"
    shutil.rmtree(tmp, ignore_errors=True)
    subprocess.run(["cp", "-a", "/usr/include", tmp], check=True)
    # Links are left out, so plyfold (which reads through a matching link) and find -type f
    # copy the same files.
    subprocess.run(["find", tmp, "-type", "l", "-delete"], check=True)
    os.rename(tmp, path)


def make_big(path):
    rng = random.Random(1 << 30)
    blocks = [random_text(rng, 1 << 20) for _ in range(32)]
    tmp = path + ".partial"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    with open(os.path.join(tmp, "big.txt"), "wb") as f:
        for _ in range(1024):
            f.write(blocks[rng.randrange(len(blocks))])
    os.rename(tmp, path)


CORPORA = {
    # name: (maker, suffix)
    "many": (make_many, ".txt"),
    "headers": (make_headers, ".h"),
    "big": (make_big, ".txt"),
}


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


# ---------------------------------------------------------------- running

def cpu_seconds():
    """User and system time of all children waited for so far (a pipeline's processes count
    through the shell that waited for them)."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def drop_page_cache():
    """Writes out and drops the page cache, so the next run reads the corpus from the disk."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def run(argv, shell=False, cold=False):
    """Runs argv (after dropping the page cache when cold); returns its wall time and its CPU
    time in seconds."""
    if cold:
        drop_page_cache()
    cpu = cpu_seconds()
    start = time.perf_counter()
    subprocess.run(argv, shell=shell, check=True, stdout=subprocess.DEVNULL,
                   executable="/bin/bash" if shell else None)
    return time.perf_counter() - start, cpu_seconds() - cpu


def peak_kib(argv, cold=False):
    if cold:
        drop_page_cache()
    result = subprocess.run(["/usr/bin/time", "-v"] + argv, check=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in result.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split()[-1])
    raise RuntimeError("no peak memory in /usr/bin/time output")


def paired(name, first, second, pairs, cold=False):
    """Runs first and second alternately, each pair in the other order than the one before (so
    neither always runs on the state the other leaves); prints the per-pair ratios first/second.
    Warm runs follow one warm-up run of each; cold ones start from a dropped page cache."""
    if not cold:
        run(*first)
        run(*second)
    ratios, cpu_ratios, a_times, b_times = [], [], [], []
    for i in range(pairs):
        if i % 2 == 0:
            a, a_cpu = run(*first, cold=cold)
            b, b_cpu = run(*second, cold=cold)
        else:
            b, b_cpu = run(*second, cold=cold)
            a, a_cpu = run(*first, cold=cold)
        a_times.append(a)
        b_times.append(b)
        ratios.append(a / b)
        cpu_ratios.append(a_cpu / b_cpu if b_cpu > 0 else float("inf"))
    med = statistics.median(ratios)
    target = TARGETS[name]
    met = target is None or med <= target
    verdict = "no target" if target is None else f"target <= {target}: " + (
        "meets" if met else "MISSES")
    # The target is on wall time. The CPU-time ratio is shown beside it because it moves less
    # when other work competes for the cores.
    log(f"{name:16s} ratio median {med:.3f}  (spread {min(ratios):.3f}..{max(ratios):.3f}, "
        f"{pairs} pairs)  times median {statistics.median(a_times)*1000:.0f} ms vs "
        f"{statistics.median(b_times)*1000:.0f} ms   {verdict}")
    log(f"{'':16s} cpu ratio median {statistics.median(cpu_ratios):.3f}  "
        f"(spread {min(cpu_ratios):.3f}..{max(cpu_ratios):.3f})")
    return met


def memory(name, argv, cold):
    """Prints plyfold's peak resident memory on one run; returns whether it meets the target."""
    kib = peak_kib(argv, cold)
    meets = kib <= MEMORY_TARGET_KIB
    log(f"{name:22s} peak memory {kib / 1024:.1f} MiB   target <= "
        f"{MEMORY_TARGET_KIB // 1024} MiB: {'meets' if meets else 'MISSES'}")
    return meets


def time_corpus(name, args, plyfold_out, base_out, cold):
    """Times one corpus warm or cold and shows plyfold's peak memory on it."""
    _, suffix = CORPORA[name]
    path = os.path.join(args.work, name)
    label = name + (" cold" if cold else "")
    pairs = args.cold_pairs if cold else args.pairs
    mine = ([args.plyfold, "-d", path, "-e", suffix, "-o", plyfold_out],)
    ok = True
    if name == "big":
        cat = (f"cat '{path}/big.txt' > '{base_out}'", True)
        ok &= paired(label, mine, cat, pairs if cold else args.big_pairs, cold)
        compact = ([args.plyfold, "-d", path, "-e", suffix, "-o", plyfold_out, "-r"],)
        if not cold:
            ok &= paired("big -r / plain", compact, mine, args.big_pairs)
        ok &= memory(label + " -r", compact[0], cold)
    else:
        pipeline = (f"find '{path}' -type f -name '*{suffix}' -print0 | LC_ALL=C sort -z | "
                    f"xargs -0 cat > '{base_out}'", True)
        ok &= paired(label, mine, pipeline, pairs, cold)
    ok &= memory(label, mine[0], cold)
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--plyfold", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--work", required=True, help="corpora and their digests go here")
    parser.add_argument("--outputs", required=True, help="outputs go here (in memory: /dev/shm)")
    parser.add_argument("--pairs", type=int, default=11)
    parser.add_argument("--big-pairs", type=int, default=7)
    parser.add_argument("--corpora", default="many,headers,big")
    parser.add_argument("--cold", action="store_true",
                        help="also time runs on a dropped page cache (root only)")
    parser.add_argument("--cold-pairs", type=int, default=7)
    parser.add_argument("--no-warm", action="store_true", help="time only the cold runs")
    args = parser.parse_args()
    if args.cold and os.geteuid() != 0:
        log("--cold drops the page cache, which needs root")
        return 2

    corpora_dir = args.work
    out_dir = args.outputs
    os.makedirs(corpora_dir, exist_ok=True)
    os.makedirs(out_dir, exist_ok=True)
    names = args.corpora.split(",")

    ok = True
    for name in names:
        make, suffix = CORPORA[name]
        path = os.path.join(corpora_dir, name)
        if not os.path.isdir(path):
            log(f"building corpus {name} ...")
            make(path)

        # Same bytes as the simple design, plain and compacted.
        for flags in ([], ["-r"]):
            tag = name + ("-r" if flags else "")
            digest_file = os.path.join(corpora_dir, tag + ".reference.sha256")
            if not os.path.exists(digest_file):
                log(f"computing the reference output for {tag} ...")
                ref_out = os.path.join(out_dir, "reference.out")
                subprocess.run([args.reference, path, suffix, ref_out] + flags, check=True,
                               stdout=subprocess.DEVNULL)
                with open(digest_file, "w") as f:
                    f.write(sha256(ref_out) + "\n")
                os.remove(ref_out)
            expected = open(digest_file).read().strip()
            out = os.path.join(out_dir, "plyfold.out")
            for cold in [False, True] if args.cold else [False]:
                if cold:
                    drop_page_cache()
                subprocess.run([args.plyfold, "-d", path, "-e", suffix, "-o", out] + flags,
                               check=True, stdout=subprocess.DEVNULL)
                actual = sha256(out)
                same = actual == expected
                ok &= same
                log(f"check {tag + (' cold' if cold else ''):15s} "
                    f"{'identical to the simple design' if same else 'DIFFERS'}"
                    f" ({os.path.getsize(out)} bytes)")
                os.remove(out)
    if not ok:
        log("outputs differ from the simple design: not timing")
        return 1

    log("")
    plyfold_out = os.path.join(out_dir, "plyfold.out")
    base_out = os.path.join(out_dir, "baseline.out")
    temperatures = ([] if args.no_warm else [False]) + ([True] if args.cold else [])
    for cold in temperatures:
        if cold:
            log("")
            log("cold: the page cache is dropped before every run")
        for name in names:
            ok &= time_corpus(name, args, plyfold_out, base_out, cold)
    for f in (plyfold_out, base_out):
        if os.path.exists(f):
            os.remove(f)
    log("all targets met" if ok else "some targets missed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
