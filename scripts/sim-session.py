#!/usr/bin/env python3
"""Runs proshivon-sim in a session of its own that holds the simulated line
as its controlling terminal.

Wine's server, when it opens a pseudo-terminal that is nobody's controlling
terminal, may adopt it, and then floods stderr once the line hangs up. A line
that already belongs to this session cannot be adopted.

Usage: sim-session.py LINK SIM [SIM OPTIONS]   (SIM is given --link LINK)
Ends the simulator on SIGTERM or SIGINT, and on every other way out: the
simulator never outlives this script.
"""
import fcntl
import os
import signal
import subprocess
import sys
import termios
import time


class Stop(Exception):
    pass


def main():
    link, sim, options = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.setsid()

    # Handled from the start: a signal that came before the simulator is
    # running, or while the line is being set up, still ends it.
    def stop(*_):
        raise Stop()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    child = None
    try:
        child = subprocess.Popen([sim, "--link", link] + options, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.islink(link):
            if child.poll() is not None or time.monotonic() > deadline:
                sys.stderr.write("sim-session: the simulator made no line\n")
                return 1
            time.sleep(0.05)
        line = os.open(link, os.O_RDWR | os.O_NOCTTY)
        fcntl.ioctl(line, termios.TIOCSCTTY, 0)
        # The line hangs up when the simulator closes it at its end.
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        return child.wait()
    except Stop:
        return 0
    finally:
        if child is not None and child.poll() is None:
            # No more Stop from here: the simulator is ended and waited for.
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            child.terminate()
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()


if __name__ == "__main__":
    sys.exit(main())
