"""python-can's socketcan interface as a reader beside bench_socketcan's rows:
receives cangen's frames on a CAN interface as an application would, either
with bus.recv() in a loop ("recv") or through a can.Notifier with a listener
("notifier").
Usage: socketcan_python.py recv|notifier CHANNEL FRAMES IDLE_SECONDS
Prints "ready" once the bus is open, then, after FRAMES frames or once none
came for IDLE_SECONDS, one line
"FRAMES CPU_US_PER_FRAME LATE_US_P50 LATE_US_P99 LATE_US_P99_9":
the process's CPU time (all its threads) from "ready" on, and
how late the frames came after their socket time stamps (one in four, as the
library's hook samples them).
Exit status 3 when python-can is missing."""
import os
import sys
import threading
import time

try:
    import can
except ImportError:
    sys.exit(3)

SAMPLE_EVERY = 4


def cpu_seconds():
    t = os.times()
    return t.user + t.system


class Tally:
    """Counts the frames and samples their lateness; `done` is set at the last one."""

    def __init__(self, frames):
        self.frames = frames
        self.count = 0
        self.late_us = []
        self.done = threading.Event()

    def take(self, msg):
        self.count += 1
        if self.count % SAMPLE_EVERY == 0:
            self.late_us.append(max(0.0, (time.time() - msg.timestamp) * 1e6))
        if self.count >= self.frames:
            self.done.set()


class TallyListener(can.Listener):
    def __init__(self, tally):
        self.tally = tally

    def on_message_received(self, msg):
        self.tally.take(msg)

    def on_error(self, exc):
        print("listener error: %s" % exc, file=sys.stderr)


def receive_loop(bus, tally, idle):
    while tally.count < tally.frames:
        msg = bus.recv(timeout=idle)
        if msg is None:
            break
        tally.take(msg)


def through_notifier(bus, tally, idle):
    notifier = can.Notifier(bus, [TallyListener(tally)], timeout=idle)
    # Until all came or nothing came for `idle` seconds (looked at ten times
    # a second, so the listener reads no clock).
    seen, quiet = -1, 0.0
    while quiet < idle and not tally.done.wait(0.1):
        quiet = quiet + 0.1 if tally.count == seen else 0.0
        seen = tally.count
    notifier.stop()


def quantile(values, q):
    if not values:
        return 0.0
    return values[min(len(values) - 1, int(q * len(values)))]


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("recv", "notifier"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, channel, frames, idle = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    bus = can.Bus(interface="socketcan", channel=channel)
    tally = Tally(frames)
    print("ready", flush=True)
    start = cpu_seconds()
    if mode == "recv":
        receive_loop(bus, tally, idle)
    else:
        through_notifier(bus, tally, idle)
    # Waiting out the idle time blocks in select: no CPU to speak of.
    cpu_us = (cpu_seconds() - start) * 1e6 / max(tally.count, 1)
    bus.shutdown()
    late = sorted(tally.late_us)
    print("%d %.2f %.0f %.0f %.0f" % (tally.count, cpu_us, quantile(late, 0.5), quantile(late, 0.99),
                                       quantile(late, 0.999)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
