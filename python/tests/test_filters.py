"""can_filters on qbxl2 buses against python-can's own matching."""

import time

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


# Filters and the library rules (lower, upper) they load, standard and extended:
# the ranges each format's filters pass, all of a format where a filter is no
# range of it, and no rules at all where every frame may pass.
ALL_EXTENDED = (0, 0x20000000)
LIBRARY_RULES = [
    ([{"can_id": 0x100, "can_mask": 0x700}], [(0x100, 0x200)], [ALL_EXTENDED]),
    ([{"can_id": 0x100, "can_mask": 0x1FFFFF00}], [(0x100, 0x200)], [(0x100, 0x200)]),
    ([{"can_id": 0x123, "can_mask": 0x7FF, "extended": False}], [(0x123, 0x124)], []),
    ([{"can_id": 0x18FF0000, "can_mask": 0x1FFF0000, "extended": True}],
     [], [(0x18FF0000, 0x19000000)]),
    ([{"can_id": 0x800, "can_mask": 0x800}], [], [ALL_EXTENDED]),   # no standard id passes
    ([{"can_id": 0x123, "can_mask": 0x0F0, "extended": True}], [], [ALL_EXTENDED]),
    ([{"can_id": 0, "can_mask": 0}], [], []),
    ([{"can_id": 0x123, "can_mask": 0x0F0}], [], []),
    ([{"can_id": 0x1, "can_mask": 0x1}, {"can_id": 0x100, "can_mask": 0x7FF}], [], []),
]


@pytest.mark.parametrize("filters,standard,extended", LIBRARY_RULES)
def test_library_rules_where_the_filters_are_ranges(bus_pair, filters, standard, extended):
    receiver = bus_pair[1]
    receiver.set_filters(filters)
    assert (receiver._device.rules(0), receiver._device.rules(1)) == (standard, extended)
    receiver.set_filters(None)
    assert (receiver._device.rules(0), receiver._device.rules(1)) == ([], [])


def test_the_device_refuses_what_the_rules_keep_out(bus_pair):
    sender, receiver = bus_pair
    receiver.set_filters([{"can_id": 0x100, "can_mask": 0x700, "extended": False}])
    before = receiver._device.reported()
    for can_id in (0x100, 0x300, 0x7FF, 0x1FF, 0x000):
        sender.send(can.Message(arbitration_id=can_id, is_extended_id=False))
    assert recv_data_frame(receiver).arbitration_id == 0x100
    assert recv_data_frame(receiver).arbitration_id == 0x1FF
    # The three others never reached the driver.
    assert receiver._device.reported() - before == 2


def test_demo_device_takes_the_rules():
    with can.Bus(interface="qbxl2", channel="demo0",
                 can_filters=[{"can_id": 0x300, "can_mask": 0x7FF, "extended": False}]) as bus:
        assert (bus._device.rules(0), bus._device.rules(1)) == ([(0x300, 0x301)], [])
        for _ in range(3):
            msg = recv_data_frame(bus)
            assert (msg.arbitration_id, msg.is_extended_id) == (0x300, False)


def test_new_filters_apply_to_frames_already_waiting(bus_pair):
    sender, receiver = bus_pair
    for can_id in (0x100, 0x200, 0x101, 0x300):
        sender.send(can.Message(arbitration_id=can_id, is_extended_id=False))
    deadline = time.monotonic() + 5.0
    while receiver._device.queued() < 4:
        assert time.monotonic() < deadline, "the frames did not arrive"
        time.sleep(0.005)
    receiver.set_filters([{"can_id": 0x100, "can_mask": 0x7FE}])
    assert [recv_data_frame(receiver).arbitration_id for _ in range(2)] == [0x100, 0x101]
    assert receiver.recv(0) is None
