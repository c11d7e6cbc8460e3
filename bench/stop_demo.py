#!/usr/bin/env python3
"""Shows how plyfold answers one stop signal in each state where its job waits, and what a run
killed outright leaves behind.

  bench/stop_demo.py NEW [OLD]     (root for the slow-disk cases; Linux)

For each state it starts the program (NEW, and OLD beside it when given), brings it into the
state, sends one signal and prints the time from the signal to the process's end, how it ended,
and whether the output is what it must be: every finished section and nothing else (for a pipe
whose reader stopped reading: a prefix of the sections, what the pipe took). A run that has not
ended 20 s after its one signal is killed and shown as "still running".

States:
  fifo       the output is a FIFO whose reader stopped reading
  pipe       -o /dev/stdout into a pipe whose reader stopped reading
  copy       a 1 TiB sparse file being copied in the kernel (plain run)
  compact    the same file being compacted (-r)
  slow-read  one file on a slow disk: a loop device throttled to 1 KiB/s by the blkio cgroup,
             every other file in memory; the signal comes 1.5 s in, while the job waits for it
  kill       the same, but SIGKILL 1.5 s in: the output must hold every section before the slow
             file, finished long before
  kill-dir   100 files in memory, then a directory whose listing waits on the throttled disk;
             SIGKILL 1.5 s in: the output must hold all 100 sections, the files still queued
             for their turn included
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

WAIT_LIMIT = 20.0


def section(path, content):
    return b"# " + path.encode() + b"\n---\n" + content + b"\n\n"


def signal_and_wait(proc, sig, limit=WAIT_LIMIT):
    """Sends sig; seconds until proc ended (None when it did not within limit: then killed)."""
    sent = time.monotonic()
    proc.send_signal(sig)
    while time.monotonic() - sent < limit:
        if proc.poll() is not None:
            return time.monotonic() - sent
        time.sleep(0.005)
    proc.kill()
    proc.wait()
    return None


def how(proc):
    code = proc.returncode
    return f"signal {signal.Signals(-code).name}" if code < 0 else f"exit {code}"


def report(binary, state, latency, proc, verdict):
    took = "still running" if latency is None else f"{latency * 1000:8.1f} ms"
    print(f"  {binary:4s} {state:10s} signal->end {took:>14s}  {how(proc):15s} {verdict}",
          flush=True)


def small_tree(root, files=3000):
    sections = []
    os.makedirs(os.path.join(root, "t"))
    for i in range(files):
        name = f"t/f{i:05d}.txt"
        content = bytes([97 + i % 26]) * (1000 + i % 7)
        with open(os.path.join(root, name), "wb") as f:
            f.write(content)
        sections.append(section(name, content))
    return b"".join(sections)


def demo_reader_stopped(binary, label, mode, sig):
    """The output is a FIFO or a pipe whose reader read the first bytes and stopped."""
    with tempfile.TemporaryDirectory() as root:
        everything = small_tree(root)
        if mode == "fifo":
            fifo = os.path.join(root, "out.fifo")
            os.mkfifo(fifo)
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            proc = subprocess.Popen([binary, "-d", "t", "-e", ".txt", "-o", "out.fifo"], cwd=root,
                                    stdout=subprocess.DEVNULL)
        else:
            reader, writer = os.pipe()
            proc = subprocess.Popen([binary, "-d", "t", "-e", ".txt", "-o", "/dev/stdout"],
                                    cwd=root, stdout=writer)
            os.close(writer)
        got = b""
        while not got:
            try:
                got += os.read(reader, 4096)
            except BlockingIOError:
                time.sleep(0.001)
        time.sleep(0.2)  # the program fills the pipe and waits
        latency = signal_and_wait(proc, sig)
        os.set_blocking(reader, False)
        while True:
            try:
                more = os.read(reader, 65536)
            except BlockingIOError:
                break
            if not more:
                break
            got += more
        os.close(reader)
        ok = everything.startswith(got) and len(got) < len(everything)
        report(label, mode, latency, proc,
               f"output {'a prefix of the sections' if ok else 'WRONG'} ({len(got)} bytes)")


def demo_sparse(binary, label, compact, sig):
    with tempfile.TemporaryDirectory(dir="/var/tmp") as root:
        os.makedirs(os.path.join(root, "t"))
        with open(os.path.join(root, "t/a.txt"), "wb") as f:
            f.write(b"A\n")
        with open(os.path.join(root, "t/b.txt"), "wb") as f:
            f.truncate(1 << 40)
        out = os.path.join(root, "out.txt")
        proc = subprocess.Popen([binary, "-d", "t", "-e", ".txt", "-o", out] +
                                (["-r"] if compact else []), cwd=root, stdout=subprocess.DEVNULL)
        time.sleep(0.5)
        latency = signal_and_wait(proc, sig)
        want = section("t/a.txt", b"A" if compact else b"A\n")
        size = os.path.getsize(out)
        with open(out, "rb") as f:
            head = f.read(len(want) + 1)
        ok = head == want and size == len(want)
        report(label, "compact" if compact else "copy", latency, proc,
               f"output {'= the finished section' if ok else 'WRONG'} ({size} bytes)")


def make_image(options=()):
    """A 64 MiB ext4 image in a new folder of /var/tmp: (the folder, the image, a mount point)."""
    root = tempfile.mkdtemp(dir="/var/tmp")
    image = os.path.join(root, "image")
    mount = os.path.join(root, "mnt")
    os.makedirs(mount)
    subprocess.run(["truncate", "-s", "64M", image], check=True)
    subprocess.run(["mkfs.ext4", "-q", *options, image], check=True)
    return root, image, mount


def write_files(mount, name_format, count):
    """count files of numbered lines below mount, named by name_format; their sections."""
    sections = []
    for i in range(count):
        name = name_format.format(i)
        os.makedirs(os.path.dirname(os.path.join(mount, name)), exist_ok=True)
        content = (f"line {i}\n" * 300).encode()
        with open(os.path.join(mount, name), "wb") as f:
            f.write(content)
        sections.append(section(name, content))
    return sections


def start_in_cgroup(cgroup, args, cwd):
    """Starts args in cwd as a member of the blkio cgroup, so its reads are throttled."""
    def enter_cgroup():
        with open(os.path.join(cgroup, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))
    return subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, preexec_fn=enter_cgroup)


class SlowDisk:
    """An ext4 image on a loop device, read through a blkio cgroup limited to 1 KiB/s."""

    def __init__(self, files=200, slow_index=100):
        self.root, image, self.mount = make_image()
        # Mounted through "-o loop", so the loop device goes away with the mount.
        subprocess.run(["mount", "-o", "loop", image, self.mount], check=True)
        self.loop = subprocess.run(["findmnt", "-no", "SOURCE", self.mount], check=True,
                                   capture_output=True, text=True).stdout.strip()
        self.sections = write_files(self.mount, "t/f{:04d}.txt", files)
        self.slow = os.path.join(self.mount, f"t/f{slow_index:04d}.txt")
        self.slow_index = slow_index
        subprocess.run(["sync"], check=True)
        rdev = os.stat(self.loop).st_rdev
        self.cgroup = "/sys/fs/cgroup/blkio/plyfold-stop-demo"
        os.makedirs(self.cgroup, exist_ok=True)
        with open(os.path.join(self.cgroup, "blkio.throttle.read_bps_device"), "w") as f:
            f.write(f"{os.major(rdev)}:{os.minor(rdev)} 1024\n")

    def prepare(self):
        """Every file in memory but the slow one, whose pages are dropped."""
        for name in sorted(os.listdir(os.path.join(self.mount, "t"))):
            with open(os.path.join(self.mount, "t", name), "rb") as f:
                f.read()
        fd = os.open(self.slow, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)

    def start(self, binary, out):
        return start_in_cgroup(self.cgroup, [binary, "-d", "t", "-e", ".txt", "-o", out],
                               self.mount)

    def close(self):
        # A killed run's last read may still be on its way through the throttle: detach lazily.
        if subprocess.run(["umount", self.mount], check=False,
                          stderr=subprocess.DEVNULL).returncode != 0:
            subprocess.run(["umount", "-l", self.mount], check=False)
        try:
            os.rmdir(self.cgroup)
        except OSError:
            pass
        subprocess.run(["rm", "-rf", self.root], check=False)


class SlowDirectory:
    """An ext4 image on a loop device: a/ with 100 files, read into memory before each run, and
    z/, whose blocks are read through a blkio cgroup limited to 1 KiB/s."""

    def __init__(self, files=100):
        self.root, self.image, self.mount = make_image(["-b", "1024"])
        self.attach()
        self.sections = write_files(self.mount, "a/f{:03d}.txt", files)
        # Names enough for a listing of several blocks; none of them matches.
        os.makedirs(os.path.join(self.mount, "z"))
        for i in range(400):
            open(os.path.join(self.mount, "z", f"entry-with-a-long-name-{i:04d}.md"), "wb").close()
        self.detach()
        self.cgroup = "/sys/fs/cgroup/blkio/plyfold-stop-demo-dir"
        os.makedirs(self.cgroup, exist_ok=True)

    def attach(self):
        subprocess.run(["mount", "-o", "loop", self.image, self.mount], check=True)

    def detach(self):
        # A killed run's last read may still be on its way through the throttle.
        for _ in range(120):
            if subprocess.run(["umount", self.mount], check=False,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.5)
        subprocess.run(["umount", "-l", self.mount], check=False)

    def prepare(self):
        """Mounted afresh, nothing of it in memory but a/, read whole."""
        self.attach()
        for name in sorted(os.listdir(os.path.join(self.mount, "a"))):
            with open(os.path.join(self.mount, "a", name), "rb") as f:
                f.read()
        loop = subprocess.run(["findmnt", "-no", "SOURCE", self.mount], check=True,
                              capture_output=True, text=True).stdout.strip()
        rdev = os.stat(loop).st_rdev
        with open(os.path.join(self.cgroup, "blkio.throttle.read_bps_device"), "w") as f:
            f.write(f"{os.major(rdev)}:{os.minor(rdev)} 1024\n")

    def start(self, binary, out):
        return start_in_cgroup(self.cgroup, [binary, "-d", "mnt", "-e", ".txt", "-o", out],
                               self.root)

    def close(self):
        try:
            os.rmdir(self.cgroup)
        except OSError:
            pass
        subprocess.run(["rm", "-rf", self.root], check=False)


def demo_slow_directory(tree, binary, label):
    """SIGKILL while the listing waits; what the file holds is read at once (the process itself
    ends only when the kernel's read of the block is over)."""
    tree.prepare()
    out = os.path.join(tree.root, "out.txt")
    proc = tree.start(binary, out)
    time.sleep(1.5)
    sent = time.monotonic()
    proc.send_signal(signal.SIGKILL)
    time.sleep(0.1)
    with open(out, "rb") as f:
        got = f.read()
    proc.wait()
    latency = time.monotonic() - sent
    # The sections carry the paths under the walk's root, mnt/.
    want = b"".join(s.replace(b"# a/", b"# mnt/a/", 1) for s in tree.sections)
    held = got.count(b"\n---\n")
    verdict = ("holds all 100 sections finished before the directory" if got == want else
               f"holds {held} of the 100 sections ({len(got)} of {len(want)} bytes)")
    report(label, "kill-dir", latency, proc, verdict)
    os.remove(out)
    tree.detach()


def demo_slow(disk, binary, label, sig):
    disk.prepare()
    out = os.path.join(disk.root, "out.txt")
    proc = disk.start(binary, out)
    time.sleep(1.5)
    latency = signal_and_wait(proc, sig)
    with open(out, "rb") as f:
        got = f.read()
    before = b"".join(disk.sections[:disk.slow_index])
    if sig == signal.SIGKILL:
        verdict = ("holds all 100 sections finished before the slow file" if got == before else
                   f"holds {len(got)} of the {len(before)} bytes finished 1.4 s or more before")
        report(label, "kill", latency, proc, verdict)
    else:
        ok = got == before
        report(label, "slow-read", latency, proc,
               f"output {'= the finished sections' if ok else 'WRONG'} ({len(got)} bytes)")
    os.remove(out)


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    binaries = [("new", os.path.abspath(sys.argv[1]))]
    if len(sys.argv) == 3:
        binaries.append(("old", os.path.abspath(sys.argv[2])))
    print(f"one signal in each state; load average {os.getloadavg()[0]:.1f}")
    for label, binary in binaries:
        demo_reader_stopped(binary, label, "fifo", signal.SIGTERM)
        demo_reader_stopped(binary, label, "pipe", signal.SIGINT)
        demo_sparse(binary, label, False, signal.SIGTERM)
        demo_sparse(binary, label, True, signal.SIGTERM)
    if os.geteuid() != 0:
        print("slow-disk cases left out: they need root (loop device, cgroup)")
        return 0
    disk = SlowDisk()
    try:
        for label, binary in binaries:
            demo_slow(disk, binary, label, signal.SIGTERM)
            demo_slow(disk, binary, label, signal.SIGKILL)
    finally:
        disk.close()
    tree = SlowDirectory()
    try:
        for label, binary in binaries:
            demo_slow_directory(tree, binary, label)
    finally:
        tree.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
