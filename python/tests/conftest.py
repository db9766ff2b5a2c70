"""Fixtures of the qbxl2 python-can tests: buses on emulated PeliCAN boards that
share one virtual bus, and on the simulated device demo0 (tests/data/python_demo.reg,
named by QBX_REGISTRY)."""

import itertools
import time

import can
import pytest

import qbxl2_emulation

RECV_DEADLINE_S = 5.0   # the longest any test waits for one frame
_numbers = itertools.count()


@pytest.fixture
def board_names():
    """Two emulated PeliCAN boards on a bus of their own, names fresh per test."""
    n = next(_numbers)
    names = [f"mpcan_py{n}a", f"mpcan_py{n}b"]
    boards = qbxl2_emulation.EmulatedBoards(names)
    yield names
    boards.close()


@pytest.fixture
def bus_pair(board_names):
    """Two python-can buses, one per board of one virtual bus."""
    buses = [can.Bus(interface="qbxl2", channel=name, bitrate=500000) for name in board_names]
    yield buses
    for bus in buses:
        bus.shutdown()


def recv_data_frame(bus, deadline_s=RECV_DEADLINE_S):
    """The next frame that is not an error frame, or None when none came in time."""
    end = time.monotonic() + deadline_s
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return None
        msg = bus.recv(left)
        if msg is None or not msg.is_error_frame:
            return msg
