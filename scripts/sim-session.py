#!/usr/bin/env python3
"""Runs proshivon-sim in a session of its own that holds the simulated line
as its controlling terminal.

Wine's server, when it opens a pseudo-terminal that is nobody's controlling
terminal, may adopt it, and then floods stderr once the line hangs up. A line
that already belongs to this session cannot be adopted.

Usage: sim-session.py LINK SIM [SIM OPTIONS]   (SIM is given --link LINK)
Ends the simulator on SIGTERM or SIGINT.
"""
import fcntl
import os
import signal
import subprocess
import sys
import termios
import time


def main():
    link, sim, options = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.setsid()
    child = subprocess.Popen([sim, "--link", link] + options, stdout=subprocess.DEVNULL)

    def stop(*_):
        child.terminate()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    deadline = time.monotonic() + 10
    while not os.path.islink(link):
        if child.poll() is not None or time.monotonic() > deadline:
            sys.exit("sim-session: the simulator made no line")
        time.sleep(0.05)
    line = os.open(link, os.O_RDWR | os.O_NOCTTY)
    fcntl.ioctl(line, termios.TIOCSCTTY, 0)
    # The line hangs up when the simulator closes it at its end.
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    sys.exit(child.wait())


if __name__ == "__main__":
    main()
