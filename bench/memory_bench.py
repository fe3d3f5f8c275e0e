#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What the real adshow costs in memory on each kind of caller's link, for a big ad.

For each link (socket:FD on a socket pair, tcp: to a numeric address and to a name, unix:,
listen: with a telnet client, stdio on a pair of pipes) one door shows a 50 MB ad (the corpus
joined, as link_bench.py makes it) to a reading caller, with the sysop's terminal a
pseudo-terminal that a thread reads. At the "Press Any Key" after the ad it prints, from /proc:
  - peak resident memory (VmHWM), in MB = 10^6 bytes and in MiB;
  - resident, proportional (PSS) and private (Private_Clean + Private_Dirty) memory from
    /proc/PID/smaps_rollup; PSS counts each shared page as its share among the processes mapping
    it, so it is what one more door costs the machine, where resident memory counts all of libc;
  - written private memory (Private_Dirty): the pages only this door can use. The clean private
    pages are those of mapped files (the door's code, libstdc++'s) that no other process maps at
    the moment: a second door, or any program using libstdc++, shares them, so the private figure
    moves with what else runs (about 0.9 MB less with other C++ programs up) and the written one
    does not.
The same ad then goes to `cat` on the same kind of link for the anchor's peak resident memory.
Targets: peak resident memory at most 4 MB on every link, written private memory at most 1 MB
(the private figure beside it).
With --mappings, a table after them of where the resident memory lies on each link, from
/proc/PID/smaps: each mapped file's mappings by permissions (the program's text, libc's, ...),
the anonymous memory after each (a program's or library's zeroed data), the heap and the stack;
resident and private KiB of each.

Usage: memory_bench.py [--bin DIR] [--mb 50] [--links socket,tcp,tcp-name,unix,listen,stdio] [--mappings]
"""
import argparse
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import link_bench

LINKS = ("socket", "tcp", "tcp-name", "unix", "listen", "stdio")


class PipeCaller:
    """The caller's side of a stdio link over two pipes, with a socket's recv/recv_into/sendall/
    settimeout."""

    def __init__(self, read_fd, write_fd):
        self.r, self.w = read_fd, write_fd
        self.timeout = None

    def settimeout(self, t):
        self.timeout = t

    def recv(self, n):
        import select
        if not select.select([self.r], [], [], self.timeout)[0]:
            raise socket.timeout()
        return os.read(self.r, n)

    def recv_into(self, buf):
        data = self.recv(len(buf))
        buf[:len(data)] = data
        return len(data)

    def sendall(self, data):
        os.write(self.w, data)

    def close(self):
        for fd in (self.r, self.w):
            try:
                os.close(fd)
            except OSError:
                pass


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class LinkSession(link_bench.Session):
    """link_bench's Session on any link: the door's caller is found as the link needs."""

    def __init__(self, bin_dir, d, link, tmp):
        self.master, slave = os.openpty()
        io = dict(stdin=slave, stdout=slave, stderr=slave)
        env = dict(os.environ, TERM="xterm-256color", ADSHOW_MONITOR=str(tmp / "mon"))
        (tmp / "mon").mkdir(mode=0o700, exist_ok=True)
        pass_fds, listener, door_end = (), None, None
        if link == "socket":
            door_end, self.caller = socket.socketpair()
            env["ADSHOW_LINK"] = f"socket:{door_end.fileno()}"
            pass_fds = (door_end.fileno(),)
        elif link in ("tcp", "tcp-name"):
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            host = "127.0.0.1" if link == "tcp" else "localhost"
            env["ADSHOW_LINK"] = f"tcp:{host}:{listener.getsockname()[1]}"
        elif link == "unix":
            path = str(tmp / "board.sock")
            if os.path.exists(path):
                os.unlink(path)
            listener = socket.socket(socket.AF_UNIX)
            listener.bind(path)
            listener.listen(1)
            env["ADSHOW_LINK"] = f"unix:{path}"
        elif link == "listen":
            port = free_port()
            env["ADSHOW_LINK"] = f"listen:127.0.0.1:{port}"
        elif link == "stdio":
            to_door_r, to_door_w = os.pipe()
            from_door_r, from_door_w = os.pipe()
            env["ADSHOW_LINK"] = "stdio"
            io = dict(stdin=to_door_r, stdout=from_door_w, stderr=slave)
            self.caller = PipeCaller(from_door_r, to_door_w)
        self.proc = subprocess.Popen([str(bin_dir / "adshow")], cwd=d, env=env, pass_fds=pass_fds,
                                     start_new_session=True, **io)
        os.close(slave)
        if door_end is not None:
            door_end.close()
        if link == "stdio":
            os.close(to_door_r)
            os.close(from_door_w)
        if listener is not None:
            listener.settimeout(30)
            self.caller, _ = listener.accept()
            listener.close()
        if link == "listen":
            deadline = time.monotonic() + 30
            while True:
                try:
                    self.caller = socket.create_connection(("127.0.0.1", port), timeout=1)
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.02)
        threading.Thread(target=self._drain, daemon=True).start()
        self.start_reading()


def smaps_rollup_kib(pid):
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[2] == "kB":
                fields[parts[0].rstrip(":")] = int(parts[1])
    return fields


def mappings_kib(pid):
    """Resident and private KiB by mapping, from /proc/PID/smaps: a mapped file's mappings by
    permissions, anonymous ones named after the file they follow."""
    got, last, cur = {}, "", None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if not parts[0].endswith(":"):
                name = os.path.basename(parts[5]) if len(parts) > 5 else ""
                if name and not name.startswith("["):
                    last = name
                key = f"{name or last + ' (anon)'} {parts[1]}"
                cur = got.setdefault(key, [0, 0])
            elif parts[0] == "Rss:":
                cur[0] += int(parts[1])
            elif parts[0] in ("Private_Clean:", "Private_Dirty:"):
                cur[1] += int(parts[1])
    return got


def vm_hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def cat_peak_kib(path):
    """`cat` of the file into a socket pair that this process reads; its peak resident memory."""
    a, b = socket.socketpair()
    wrapper = shutil.which("time") and os.path.exists("/usr/bin/time")
    cmd = ["/usr/bin/time", "-f", "%M", "cat", str(path)] if wrapper else ["cat", str(path)]
    cat = subprocess.Popen(cmd, stdout=a, stderr=subprocess.PIPE)
    a.close()
    while b.recv(1 << 20):
        pass
    err = cat.communicate()[1].decode(errors="replace").strip().splitlines()
    b.close()
    return int(err[-1]) if wrapper and err and err[-1].isdigit() else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.environ.get("ADSHOW_BIN_DIR", str(link_bench.SOURCE / "build" / "default")))
    ap.add_argument("--mb", type=int, default=50)
    ap.add_argument("--links", default=",".join(LINKS))
    ap.add_argument("--mappings", action="store_true", help="where the resident memory lies, by mapping")
    args = ap.parse_args()
    bin_dir = pathlib.Path(args.bin).resolve()
    # A program just built: its pages wait in the page cache unwritten, and the kernel counts the
    # door's mappings of them as private and written (Private_Dirty) until they reach the disk.
    os.sync()
    links = [l for l in args.links.split(",") if l]
    for l in links:
        if l not in LINKS:
            ap.error(f"unknown link {l}; known: {', '.join(LINKS)}")

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="memory-bench-"))
    try:
        d, sizes = link_bench.door_dir(tmp, args.mb)
        size = sizes["corpus"]
        print(f"adshow: {bin_dir / 'adshow'}; ad: {size / 1e6:.1f} MB of corpus art; MB = 10^6 bytes, KiB = 1024")
        print(f"{'link':10} {'peak RSS':>18} {'RSS':>9} {'PSS':>9} {'private':>9} {'written':>9}   (at the prompt after the ad)")
        worst_peak = worst_written = 0
        maps = {}
        for link in links:
            s = LinkSession(bin_dir, d, link, tmp)
            s.to_menu()
            got, _ = s.show_ad(size)
            pid = s.proc.pid
            peak = vm_hwm_kib(pid)
            roll = smaps_rollup_kib(pid)
            private = roll.get("Private_Clean", 0) + roll.get("Private_Dirty", 0)
            written = roll.get("Private_Dirty", 0)
            worst_peak, worst_written = max(worst_peak, peak), max(worst_written, written)
            if args.mappings:
                maps[link] = mappings_kib(pid)
            print(f"{link:10} {peak * 1024 / 1e6:6.2f} MB {peak / 1024:5.2f} MiB {roll.get('Rss', 0):5d} KiB "
                  f"{roll.get('Pss', 0):5d} KiB {private:5d} KiB {written:5d} KiB   ({got / 1e6:.1f} MB to the caller)",
                  flush=True)
            s.back_to_menu()
            s.quit()
        cat = cat_peak_kib(d / "4.ANS")
        if cat is not None:
            print(f"{'cat':10} {cat * 1024 / 1e6:6.2f} MB {cat / 1024:5.2f} MiB   (socket pair, /usr/bin/time)")
        if maps:
            print("resident / private KiB by mapping, at the same moment:")
            names = list(dict.fromkeys(k for m in maps.values() for k in m))
            print(f"  {'mapping':36}" + "".join(f"{l:>14}" for l in maps))
            for name in names:
                cells = [m.get(name, [0, 0]) for m in maps.values()]
                if any(c[0] for c in cells):
                    print(f"  {name:36}" + "".join(f"{f'{c[0]} / {c[1]}':>14}" for c in cells))
        ok = worst_peak * 1024 <= 4e6 and worst_written * 1024 <= 1e6
        print(f"targets (peak resident <= 4 MB on every link, written private <= 1 MB): {'met' if ok else 'NOT met'}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
