"""python-can's qbxl2 interface on a real kernel's vcan0, can-utils as the peer.

Run by the SocketCAN suite inside the test VM: frames cansend writes arrive
through can.Bus(interface="qbxl2", channel="mpcan_vcan0") with their fields,
and the frames the bus sends appear in candump's log byte for byte; the same
with CAN FD frames through the CAN interface itself on the FD interface
vcanfd0 (channel "socketcan_vcanfd0", fd=True). Exits 0 when every check
passed, 1 otherwise (each failure printed).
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


def without_markers(lines, interface):
    return [line for line in lines if not line.startswith(f"{interface} {MARKER:03X}#")]


CLASSIC_FROM_CANSEND = [("123#DEADBEEF", (0x123, False, False, False, False, False, b"\xde\xad\xbe\xef")),
                        ("1ABCDE12#1122", (0x1ABCDE12, True, False, False, False, False, b"\x11\x22")),
                        ("321#R", (0x321, False, True, False, False, False, b""))]
FD_FROM_CANSEND = [("123##1AABBCC", (0x123, False, False, True, True, False, b"\xaa\xbb\xcc")),
                   ("12345678##2" + bytes(range(64)).hex().upper(),
                    (0x12345678, True, False, True, False, True, bytes(range(64)))),
                   ("7FF##3" + "EE" * 12, (0x7FF, False, False, True, True, True, b"\xee" * 12)),
                   ("456#0102", (0x456, False, False, False, False, False, b"\x01\x02"))]


def received_from_cansend(bus, interface, sent, failures):
    """cansend's frames reach the bus with their fields."""
    for text, _ in sent:
        subprocess.run(["cansend", interface, text], check=True)
    got = []
    until = time.monotonic() + DEADLINE_S
    while len(got) < len(sent) and time.monotonic() < until:
        message = bus.recv(0.5)
        if message is not None and not message.is_error_frame:
            got.append(message)
    fields = [(m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.is_fd, m.bitrate_switch,
               m.error_state_indicator, bytes(m.data)) for m in got]
    expected = [fields_of for _, fields_of in sent]
    if fields != expected:
        failures.append(f"from cansend on {interface}: got {fields}, expected {expected}")


CLASSIC_TO_CANDUMP = [(can.Message(arbitration_id=0x456, is_extended_id=False, data=[1, 2]), "456#0102"),
                      (can.Message(arbitration_id=0x12345678, is_extended_id=True, data=[0xAA]), "12345678#AA"),
                      (can.Message(arbitration_id=0x7FF, is_extended_id=False, is_remote_frame=True, dlc=0),
                       "7FF#R")]
# candump writes the FD flags digit with FDF (4), which the kernel sets on every FD frame.
FD_TO_CANDUMP = [(can.Message(arbitration_id=0x456, is_extended_id=False, is_fd=True, bitrate_switch=True,
                              data=bytes(range(12))), "456##5" + bytes(range(12)).hex().upper()),
                 (can.Message(arbitration_id=0x1ABCDE12, is_extended_id=True, is_fd=True,
                              error_state_indicator=True, data=b"\x5a" * 64), "1ABCDE12##6" + "5A" * 64),
                 (can.Message(arbitration_id=0x100, is_extended_id=False, is_fd=True, data=[]), "100##4"),
                 (can.Message(arbitration_id=0x101, is_extended_id=False, data=[9]), "101#09")]


def sent_to_candump(bus, interface, sent, failures):
    """The bus's frames appear in candump's log as cansend would write them."""
    dump = subprocess.Popen(["candump", "-L", interface], stdout=subprocess.PIPE, bufsize=0)
    try:
        reader = DumpReader(dump)
        lines = reader.lines
        until = time.monotonic() + DEADLINE_S
        while not any(f"{MARKER:03X}#" in line for line in lines) and time.monotonic() < until:
            bus.send(can.Message(arbitration_id=MARKER, is_extended_id=False, data=[]))
            reader.read_until(time.monotonic() + 0.1)
        for message, _ in sent:
            bus.send(message)
        expected = [f"{interface} {text}" for _, text in sent]
        until = time.monotonic() + DEADLINE_S
        while len(without_markers(lines, interface)) < len(expected) and time.monotonic() < until:
            reader.read_until(min(until, time.monotonic() + 0.5))
        frames = without_markers(lines, interface)
        if frames[:len(expected)] != expected:
            failures.append(f"in candump of {interface}: got {frames}, expected {expected}")
    finally:
        dump.terminate()
        dump.wait()


def fd_refused_on_a_classic_device(failures):
    """A board kind carries no FD: the FD message raises and nothing is sent."""
    with can.Bus(interface="qbxl2", channel="mpcan_vcan0") as bus:
        try:
            bus.send(can.Message(arbitration_id=0x123, is_fd=True, data=bytes(12)))
            failures.append("an FD message was taken by mpcan_vcan0")
        except can.CanOperationError:
            pass


def main():
    failures = []
    with can.Bus(interface="qbxl2", channel="mpcan_vcan0") as bus:
        received_from_cansend(bus, "vcan0", CLASSIC_FROM_CANSEND, failures)
        sent_to_candump(bus, "vcan0", CLASSIC_TO_CANDUMP, failures)
    fd_refused_on_a_classic_device(failures)
    with can.Bus(interface="qbxl2", channel="socketcan_vcanfd0", fd=True) as bus:
        if not bus.fd:
            failures.append("socketcan_vcanfd0 does not say it carries FD")
        received_from_cansend(bus, "vcanfd0", FD_FROM_CANSEND, failures)
        sent_to_candump(bus, "vcanfd0", FD_TO_CANDUMP, failures)
    for failure in failures:
        print("FAIL:", failure)
    print("python-can over vcan0 and vcanfd0:", "PASS" if not failures else f"{len(failures)} checks failed")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
