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
     run of either command, as on a tree fresh from a clone or a reboot, and beside every pair
     on many and headers what the disk itself serves for the same work: the tree's reads as
     random 4 KiB reads with O_DIRECT at the read-ahead's depth (fio, on a scratch file beside
     the corpora), and a cold listing of the tree (find).
"""

import argparse
import functools
import hashlib
import json
import math
import os
import random
import resource
import shutil
import stat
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
# Cold runs on many and headers against what the disk serves for the same work (see
# device_reference); reported, not yet part of the exit status.
REFERENCE_TARGET = 1.5
REFERENCE_CORPORA = ("many", "headers")
BLOCK = 4096
INODES_PER_BLOCK = 16  # 256-byte inodes, ext4's default
DEPTH = 128  # the read-ahead's window: files in flight
SCRATCH_BYTES = 4 << 30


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

def child_seconds():
    """User and system time of all children waited for so far (a pipeline's processes count
    through the shell that waited for them)."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime, usage.ru_stime


def drop_page_cache():
    """Writes out and drops the page cache, so the next run reads the corpus from the disk."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def timed(argv, shell=False, cold=False):
    """Runs argv (after dropping the page cache when cold); returns its wall time, its CPU time
    and its system time in seconds."""
    if cold:
        drop_page_cache()
    user, system = child_seconds()
    start = time.perf_counter()
    subprocess.run(argv, shell=shell, check=True, stdout=subprocess.DEVNULL,
                   executable="/bin/bash" if shell else None)
    wall = time.perf_counter() - start
    user_after, system_after = child_seconds()
    return wall, user_after - user + system_after - system, system_after - system


def run(argv, shell=False, cold=False):
    """Runs argv (after dropping the page cache when cold); returns its wall time and its CPU
    time in seconds."""
    return timed(argv, shell, cold)[:2]


def peak_kib(argv, cold=False):
    if cold:
        drop_page_cache()
    result = subprocess.run(["/usr/bin/time", "-v"] + argv, check=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in result.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split()[-1])
    raise RuntimeError("no peak memory in /usr/bin/time output")


# ---------------------------------------------------------------- device reference

def tree_reads(path, suffix):
    """Counts the 4 KiB reads a cold job on the tree needs at least: every matched file's data
    in blocks, every directory's blocks, and one inode-table block per 16 of the matched files
    and directories. Returns (reads, data blocks, directory blocks, files, directories)."""
    data = dir_blocks = files = dirs = 0
    for root, _, names in os.walk(path):
        dirs += 1
        dir_blocks += max(1, math.ceil(os.lstat(root).st_size / BLOCK))
        for name in names:
            if not name.endswith(suffix):
                continue
            info = os.lstat(os.path.join(root, name))
            if stat.S_ISREG(info.st_mode):
                files += 1
                data += math.ceil(info.st_size / BLOCK)
    reads = data + dir_blocks + math.ceil((files + dirs) / INODES_PER_BLOCK)
    return reads, data, dir_blocks, files, dirs


def make_scratch(path):
    """Writes the scratch file for the device's random reads once, fully (O_DIRECT reads of a
    sparse file's holes never reach the disk), and keeps it."""
    if os.path.exists(path) and os.path.getsize(path) == SCRATCH_BYTES:
        return
    log(f"writing the {SCRATCH_BYTES >> 30} GiB scratch file {path} for the device's reads ...")
    tmp = path + ".partial"
    with open(tmp, "wb") as f:
        for _ in range(SCRATCH_BYTES >> 20):
            f.write(os.urandom(1 << 20))
        f.flush()
        os.fsync(f.fileno())
    os.rename(tmp, path)


def random_reads(scratch, reads):
    """Times `reads` random 4 KiB reads of the scratch file with O_DIRECT, DEPTH in flight
    through io_uring, by fio; returns fio's own run time in seconds."""
    result = subprocess.run(
        ["fio", "--name=device", f"--filename={scratch}", "--readonly", "--rw=randread",
         f"--bs={BLOCK}", "--direct=1", "--ioengine=io_uring", f"--iodepth={DEPTH}",
         f"--size={SCRATCH_BYTES}", f"--io_size={reads * BLOCK}", "--randrepeat=0",
         "--output-format=json"], check=True, stdout=subprocess.PIPE, text=True)
    job = json.loads(result.stdout)["jobs"][0]
    if job["read"]["total_ios"] != reads:
        raise RuntimeError(f"fio read {job['read']['total_ios']} blocks, not {reads}")
    return job["read"]["runtime"] / 1000


def device_reference(path, scratch, reads):
    """What the disk serves for the job: the random reads and a cold listing, in seconds. The
    reference is the larger of the two: the reads are counted with the directories' blocks,
    and the listing's chain of waits can overlap the files' reads."""
    device = random_reads(scratch, reads)
    listing, _ = run(["find", path], cold=True)
    return max(device, listing), device, listing


def milliseconds(times):
    return (f"{statistics.median(times)*1000:.0f} ms "
            f"(spread {min(times)*1000:.0f}..{max(times)*1000:.0f})")


def paired(name, first, second, pairs, cold=False, reference=None):
    """Runs first and second alternately, each pair in the other order than the one before (so
    neither always runs on the state the other leaves); prints the per-pair ratios first/second.
    Warm runs follow one warm-up run of each; cold ones start from a dropped page cache. With a
    reference (a function returning the device's time and its two parts), measures it after
    every pair and prints first over it; returns (met, met the reference target or None)."""
    if not cold:
        run(*first)
        run(*second)
    ratios, cpu_ratios, a_times, b_times, a_system = [], [], [], [], []
    references, ref_ratios = [], []
    for i in range(pairs):
        if i % 2 == 0:
            a, a_cpu, a_sys = timed(*first, cold=cold)
            b, b_cpu, _ = timed(*second, cold=cold)
        else:
            b, b_cpu, _ = timed(*second, cold=cold)
            a, a_cpu, a_sys = timed(*first, cold=cold)
        a_times.append(a)
        b_times.append(b)
        a_system.append(a_sys)
        ratios.append(a / b)
        cpu_ratios.append(a_cpu / b_cpu if b_cpu > 0 else float("inf"))
        if reference:
            references.append(reference())
            ref_ratios.append(a / references[-1][0])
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
    if not cold:
        return met, None
    log(f"{'':16s} plyfold system time median {milliseconds(a_system)} of wall median "
        f"{statistics.median(a_times)*1000:.0f} ms")
    if not reference:
        return met, None
    ref_med = statistics.median(ref_ratios)
    within = ref_med <= REFERENCE_TARGET
    totals, device, listing = zip(*references)
    log(f"{'':16s} device reference median {statistics.median(totals)*1000:.0f} ms = larger "
        f"of random reads {milliseconds(device)} and cold listing {milliseconds(listing)}")
    log(f"{'':16s} plyfold / reference median {ref_med:.3f}  "
        f"(spread {min(ref_ratios):.3f}..{max(ref_ratios):.3f})   within {REFERENCE_TARGET}x: "
        f"{'met' if within else 'not met'} (not yet a target)")
    return met, within


def memory(name, argv, cold):
    """Prints plyfold's peak resident memory on one run; returns whether it meets the target."""
    kib = peak_kib(argv, cold)
    meets = kib <= MEMORY_TARGET_KIB
    log(f"{name:22s} peak memory {kib / 1024:.1f} MiB   target <= "
        f"{MEMORY_TARGET_KIB // 1024} MiB: {'meets' if meets else 'MISSES'}")
    return meets


def time_corpus(name, args, plyfold_out, base_out, cold):
    """Times one corpus warm or cold and shows plyfold's peak memory on it; returns whether its
    targets are met, and whether it is within REFERENCE_TARGET of the device (None when not
    measured)."""
    _, suffix = CORPORA[name]
    path = os.path.join(args.work, name)
    label = name + (" cold" if cold else "")
    pairs = args.cold_pairs if cold else args.pairs
    mine = ([args.plyfold, "-d", path, "-e", suffix, "-o", plyfold_out],)
    ok, within = True, None
    if name == "big":
        cat = (f"cat '{path}/big.txt' > '{base_out}'", True)
        ok &= paired(label, mine, cat, pairs if cold else args.big_pairs, cold)[0]
        compact = ([args.plyfold, "-d", path, "-e", suffix, "-o", plyfold_out, "-r"],)
        if not cold:
            ok &= paired("big -r / plain", compact, mine, args.big_pairs)[0]
        ok &= memory(label + " -r", compact[0], cold)
    else:
        pipeline = (f"find '{path}' -type f -name '*{suffix}' -print0 | LC_ALL=C sort -z | "
                    f"xargs -0 cat > '{base_out}'", True)
        reference = None
        if cold and name in REFERENCE_CORPORA:
            reads, data, dir_blocks, files, dirs = tree_reads(path, suffix)
            log(f"{label}: {reads} reads of 4 KiB at depth {DEPTH} = {data} data blocks of "
                f"{files} files + {dir_blocks} directory blocks of {dirs} directories + "
                f"({files} + {dirs}) / {INODES_PER_BLOCK} inode-table blocks")
            reference = functools.partial(device_reference, path, args.scratch, reads)
        met, within = paired(label, mine, pipeline, pairs, cold, reference)
        ok &= met
    ok &= memory(label, mine[0], cold)
    return ok, within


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
    parser.add_argument("--scratch", help="file for the device's random reads with --cold, on "
                        "the corpora's file system (default: device.scratch in the work "
                        "directory)")
    args = parser.parse_args()
    args.scratch = args.scratch or os.path.join(args.work, "device.scratch")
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
    within = []
    for cold in temperatures:
        if cold:
            if any(name in REFERENCE_CORPORA for name in names):
                make_scratch(args.scratch)
            log("")
            log("cold: the page cache is dropped before every run")
        for name in names:
            met, near = time_corpus(name, args, plyfold_out, base_out, cold)
            ok &= met
            if near is not None:
                within.append(near)
    for f in (plyfold_out, base_out):
        if os.path.exists(f):
            os.remove(f)
    if within:
        log(f"cold {' and cold '.join(n for n in names if n in REFERENCE_CORPORA)} within "
            f"{REFERENCE_TARGET}x of the reference: {'met' if all(within) else 'not met'} "
            f"(not yet a target: not in the exit status)")
    log("all targets met" if ok else "some targets missed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
