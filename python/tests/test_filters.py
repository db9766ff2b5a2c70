"""can_filters on qbxl2 buses against python-can's own matching."""

import can
import pytest

from conftest import recv_data_frame

# Frames sent through every filter set: (arbitration_id, is_extended_id).
FRAMES = [
    (0x000, False), (0x100, False), (0x101, False), (0x123, False), (0x1FF, False),
    (0x7FF, False), (0x100, True), (0x123, True), (0x18FF0001, True), (0x1FFFFFFF, True),
    (0x0FF0001, True),
]

FILTER_SETS = [
    [{"can_id": 0x100, "can_mask": 0x7FF}],
    [{"can_id": 0x100, "can_mask": 0x7FF, "extended": False}],
    [{"can_id": 0x100, "can_mask": 0x7FF, "extended": True}],
    [{"can_id": 0x100, "can_mask": 0x700}],                       # a range: 0x100-0x1FF
    [{"can_id": 0x123, "can_mask": 0x1FFFFFFF}],
    [{"can_id": 0x18FF0000, "can_mask": 0x1FFF0000, "extended": True}],
    [{"can_id": 0x001, "can_mask": 0x001}],                       # odd identifiers
    [{"can_id": 0x800, "can_mask": 0x800}, {"can_id": 0x7FF, "can_mask": 0x7FF}],
    [{"can_id": 0x100, "can_mask": 0x7FF, "extended": False},
     {"can_id": 0x18FF0001, "can_mask": 0x1FFFFFFF, "extended": True}],
    [{"can_id": 0, "can_mask": 0}],                               # everything
    [{"can_id": 0x123, "can_mask": 0x0F0}],                       # a mask with gaps
    # Values python-can matches in its own way: beyond 32 bits, negative, and an
    # "extended" given but neither True nor False (it never equals the format).
    [{"can_id": 0x100000123, "can_mask": 0x1FFFFFFFF}, {"can_id": 0x1FF, "can_mask": 0x7FF}],
    [{"can_id": 0x100, "can_mask": -0x100}],
    [{"can_id": 0x100, "can_mask": 0x7FF, "extended": None}, {"can_id": 0x7FF, "can_mask": 0x7FF}],
    [{"can_id": 0x100, "can_mask": 0x7FF, "extended": 1}],
]


def python_can_matches(filters):
    """The frames python-can's own BusABC matching lets through."""
    reference = can.Bus(interface="virtual", channel="qbxl2-filter-reference",
                        can_filters=filters)
    try:
        return [f for f in FRAMES
                if reference._matches_filters(can.Message(arbitration_id=f[0],
                                                          is_extended_id=f[1]))]
    finally:
        reference.shutdown()


def received_through(sender, receiver, expected):
    """Sends every frame, then the first expected one again as an end mark:
    returns what arrived up to and including the mark."""
    for can_id, ext in FRAMES + [expected[0]]:
        sender.send(can.Message(arbitration_id=can_id, is_extended_id=ext, data=b"\x01"))
    got = []
    while len(got) < len(expected) + 1:
        msg = recv_data_frame(receiver)
        assert msg is not None, f"got only {got}"
        got.append((msg.arbitration_id, msg.is_extended_id))
    return got


@pytest.mark.parametrize("filters", FILTER_SETS, ids=range(len(FILTER_SETS)))
def test_filters_match_as_python_can(bus_pair, filters):
    sender, receiver = bus_pair
    expected = python_can_matches(filters)
    assert expected, "every filter set lets one frame through (the end mark)"
    receiver.set_filters(filters)
    assert received_through(sender, receiver, expected) == expected + [expected[0]]


def test_filters_given_at_construction_and_cleared(board_names):
    filters = FILTER_SETS[3]
    sender = can.Bus(interface="qbxl2", channel=board_names[0])
    receiver = can.Bus(interface="qbxl2", channel=board_names[1], can_filters=filters)
    try:
        expected = python_can_matches(filters)
        assert received_through(sender, receiver, expected) == expected + [expected[0]]
        receiver.set_filters(None)
        assert received_through(sender, receiver, FRAMES) == FRAMES + [FRAMES[0]]
    finally:
        sender.shutdown()
        receiver.shutdown()
