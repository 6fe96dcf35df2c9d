#!/usr/bin/env python3
"""Runs one command and prints 'wall cpu server' in seconds: its wall time,
the CPU time (user + system) of the process and all it waited for, and the
CPU time that the Wine server spent meanwhile (0 without one). Exit status
that of the command.

    bench/rusage_run.py wine Quillob.exe   ->  0.262 0.041 0.013
"""
import os
import subprocess
import sys
import time


def server_ns():
    """CPU nanoseconds of the wineserver of this WINEPREFIX, from schedstat."""
    prefix = ("WINEPREFIX=" + os.environ.get("WINEPREFIX", "")).encode()
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if prefix not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def main():
    server_before = server_ns()
    start = time.perf_counter()
    proc = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    server = (server_ns() - server_before) / 1e9
    print(f"{wall:.4f} {usage.ru_utime + usage.ru_stime:.4f} {server:.4f}")
    sys.exit(os.waitstatus_to_exitcode(status))


main()
