"""python-can's qbxl2 interface on a real kernel's vcan0, can-utils as the peer.

Run by the SocketCAN suite inside the test VM: frames cansend writes arrive
through can.Bus(interface="qbxl2", channel="mpcan_vcan0") with their fields,
and the frames the bus sends appear in candump's log byte for byte. Exits 0
when every check passed, 1 otherwise (each failure printed).
"""
import os
import select
import subprocess
import sys
import time

import can

DEADLINE_S = 10.0
MARKER = 0x7AB


class DumpReader:
    """candump's output line by line, read straight from its pipe (a buffered
    reader could hold lines that select then never reports)."""

    def __init__(self, dump):
        self.fd = dump.stdout.fileno()
        self.partial = b""
        self.lines = []

    def read_until(self, until):
        while time.monotonic() < until:
            ready, _, _ = select.select([self.fd], [], [], max(0.0, until - time.monotonic()))
            if not ready:
                return
            chunk = os.read(self.fd, 4096)
            if not chunk:
                return
            *whole, self.partial = (self.partial + chunk).split(b"\n")
            # "(1.000000) vcan0 123#11": the time stamp goes.
            self.lines += [line.decode().split(" ", 1)[1].strip() for line in whole if b" " in line]


def without_markers(lines):
    return [line for line in lines if not line.startswith(f"vcan0 {MARKER:03X}#")]


def received_from_cansend(bus, failures):
    """cansend's frames reach the bus with their fields."""
    sent = [("123#DEADBEEF", 0x123, False, False, b"\xde\xad\xbe\xef"),
            ("1ABCDE12#1122", 0x1ABCDE12, True, False, b"\x11\x22"),
            ("321#R", 0x321, False, True, b"")]
    for text, *_ in sent:
        subprocess.run(["cansend", "vcan0", text], check=True)
    got = []
    until = time.monotonic() + DEADLINE_S
    while len(got) < len(sent) and time.monotonic() < until:
        message = bus.recv(0.5)
        if message is not None and not message.is_error_frame:
            got.append(message)
    fields = [(m.arbitration_id, m.is_extended_id, m.is_remote_frame, bytes(m.data)) for m in got]
    expected = [(i, e, r, d) for _, i, e, r, d in sent]
    if fields != expected:
        failures.append(f"from cansend: got {fields}, expected {expected}")


def sent_to_candump(bus, failures):
    """The bus's frames appear in candump's log as cansend would write them."""
    dump = subprocess.Popen(["candump", "-L", "vcan0"], stdout=subprocess.PIPE, bufsize=0)
    try:
        reader = DumpReader(dump)
        lines = reader.lines
        until = time.monotonic() + DEADLINE_S
        while not any(f"{MARKER:03X}#" in line for line in lines) and time.monotonic() < until:
            bus.send(can.Message(arbitration_id=MARKER, is_extended_id=False, data=[]))
            reader.read_until(time.monotonic() + 0.1)
        messages = [can.Message(arbitration_id=0x456, is_extended_id=False, data=[1, 2]),
                    can.Message(arbitration_id=0x12345678, is_extended_id=True, data=[0xAA]),
                    can.Message(arbitration_id=0x7FF, is_extended_id=False, is_remote_frame=True, dlc=0)]
        for message in messages:
            bus.send(message)
        expected = ["vcan0 456#0102", "vcan0 12345678#AA", "vcan0 7FF#R"]
        until = time.monotonic() + DEADLINE_S
        while len(without_markers(lines)) < len(expected) and time.monotonic() < until:
            reader.read_until(min(until, time.monotonic() + 0.5))
        frames = without_markers(lines)
        if frames[:len(expected)] != expected:
            failures.append(f"in candump: got {frames}, expected {expected}")
    finally:
        dump.terminate()
        dump.wait()


def main():
    failures = []
    with can.Bus(interface="qbxl2", channel="mpcan_vcan0") as bus:
        received_from_cansend(bus, failures)
        sent_to_candump(bus, failures)
    for failure in failures:
        print("FAIL:", failure)
    print("python-can over vcan0:", "PASS" if not failures else f"{len(failures)} checks failed")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
