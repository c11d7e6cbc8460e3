#!/usr/bin/env bash
# Builds plyfold (Release) and the simple reference program, then runs bench/bench.py, which
# builds the corpora once, checks plyfold's output against the reference and times it against
# a find | sort | xargs cat pipeline. See bench/README.md.
#
#   bench/run.sh [--pairs N] [--big-pairs N] [--corpora many,headers,big]
#                [--cold [--cold-pairs N] [--no-warm]]
#
# --cold (root only) also times every corpus with the page cache dropped before each run, and
# measures what the disk serves for the same work with fio (installed here when missing).
#
# PLYFOLD_BUILD_DIR  build directory to build and time (default: build)
# PLYFOLD_BENCH_DIR  corpora and digests, on disk (default: bench/corpora, ignored by git)
# PLYFOLD_BENCH_OUT  outputs, in memory (default: /dev/shm/plyfold-bench-out)
# PLYFOLD_BENCH_SCRATCH  4 GiB file for the disk's random reads, on the corpora's file system
#                        (default: device.scratch in PLYFOLD_BENCH_DIR, written once and kept)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PLYFOLD_BUILD_DIR:-build}
work=${PLYFOLD_BENCH_DIR:-bench/corpora}
outputs=${PLYFOLD_BENCH_OUT:-/dev/shm/plyfold-bench-out}
scratch=${PLYFOLD_BENCH_SCRATCH:-$work/device.scratch}
if [[ " $* " == *" --cold "* ]] && [ "$(id -u)" = 0 ] && ! command -v fio >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq fio >/dev/null
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target plyfold reference_concat -j "$(nproc)" >/dev/null
mkdir -p "$work" "$outputs"
exec python3 bench/bench.py --plyfold "$build/plyfold" --reference "$build/reference_concat" \
  --work "$work" --outputs "$outputs" --scratch "$scratch" "$@"
