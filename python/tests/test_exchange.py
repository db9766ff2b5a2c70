"""Frames between two python-can buses on one emulated bus, both ways."""

import time

import can
import pytest

from conftest import recv_data_frame

FRAMES = [
    # (arbitration_id, is_extended_id, is_remote_frame, dlc, data)
    (0x000, False, False, 0, b""),
    (0x7FF, False, False, 1, b"\x01"),
    (0x123, False, False, 2, b"\x01\x02"),
    (0x456, False, False, 3, b"\xff\x00\x7f"),
    (0x001, False, False, 4, b"\xde\xad\xbe\xef"),
    (0x100, False, False, 5, b"\x01\x02\x03\x04\x05"),
    (0x200, False, False, 6, b"\x10\x20\x30\x40\x50\x60"),
    (0x300, False, False, 7, b"\x00\x00\x00\x00\x00\x00\x01"),
    (0x400, False, False, 8, b"\x11\x22\x33\x44\x55\x66\x77\x88"),
    (0x00000000, True, False, 0, b""),
    (0x1FFFFFFF, True, False, 8, b"\x01\x02\x03\x04\x05\x06\x07\x08"),
    (0x18FF0001, True, False, 3, b"\xaa\xbb\xcc"),
    (0x7FF, True, False, 1, b"\x42"),   # an extended frame with a small identifier
    (0x321, False, True, 0, b""),
    (0x321, False, True, 4, b""),
    (0x1ABCDE00, True, True, 8, b""),
]


def message(row):
    can_id, ext, rtr, dlc, data = row
    return can.Message(arbitration_id=can_id, is_extended_id=ext, is_remote_frame=rtr,
                       dlc=dlc, data=data)


def assert_same_frame(got, row):
    can_id, ext, rtr, dlc, data = row
    assert got is not None, f"frame {row} did not arrive"
    assert (got.arbitration_id, got.is_extended_id, got.is_remote_frame, got.dlc,
            bytes(got.data)) == (can_id, ext, rtr, dlc, data)
    assert not got.is_error_frame and not got.is_fd


@pytest.mark.parametrize("direction", [0, 1])
def test_frames_cross_both_ways(bus_pair, direction):
    sender, receiver = bus_pair[direction], bus_pair[1 - direction]
    before = time.time()
    for row in FRAMES:
        sender.send(message(row))
    for row in FRAMES:
        got = recv_data_frame(receiver)
        assert_same_frame(got, row)
        assert got.is_rx
        assert got.channel == receiver.channel
        # python-can's time stamps: seconds since the epoch.
        assert before - 2.0 <= got.timestamp <= time.time() + 2.0


def test_receive_own_messages(board_names):
    own = can.Bus(interface="qbxl2", channel=board_names[0], receive_own_messages=True)
    peer = can.Bus(interface="qbxl2", channel=board_names[1])
    try:
        row = (0x1234567, True, False, 3, b"\x01\x02\x03")
        own.send(message(row))
        echo = recv_data_frame(own)
        assert_same_frame(echo, row)
        assert echo.is_rx is False
        received = recv_data_frame(peer)
        assert_same_frame(received, row)
        assert received.is_rx is True
    finally:
        own.shutdown()
        peer.shutdown()


def test_no_echo_without_receive_own_messages(bus_pair):
    quiet, peer = bus_pair
    quiet.send(message(FRAMES[2]))
    assert_same_frame(recv_data_frame(peer), FRAMES[2])
    # An echo would have been queued before the peer's answer arrives.
    peer.send(message(FRAMES[3]))
    assert_same_frame(recv_data_frame(quiet), FRAMES[3])


def test_notifier_calls_listener(bus_pair):
    sender, receiver = bus_pair
    reader = can.BufferedReader()
    done = __import__("threading").Event()
    seen = []

    class Collect(can.Listener):
        def on_message_received(self, msg):
            if not msg.is_error_frame:
                seen.append(msg)
                if len(seen) == len(FRAMES):
                    done.set()

    notifier = can.Notifier(receiver, [Collect(), reader], timeout=0.1)
    try:
        for row in FRAMES:
            sender.send(message(row))
        assert done.wait(5.0), f"the listener saw {len(seen)} of {len(FRAMES)} frames"
    finally:
        notifier.stop()
    for got, row in zip(seen, FRAMES):
        assert_same_frame(got, row)
    buffered = [m for m in iter(lambda: reader.get_message(0), None) if not m.is_error_frame]
    assert [m.arbitration_id for m in buffered] == [row[0] for row in FRAMES]


def test_thread_safe_bus(board_names):
    sender = can.ThreadSafeBus(interface="qbxl2", channel=board_names[0])
    receiver = can.ThreadSafeBus(interface="qbxl2", channel=board_names[1])
    try:
        sender.send(message(FRAMES[4]))
        assert_same_frame(recv_data_frame(receiver), FRAMES[4])
    finally:
        sender.shutdown()
        receiver.shutdown()


def test_iteration_and_context_manager(board_names):
    with can.Bus(interface="qbxl2", channel=board_names[0]) as sender, \
            can.Bus(interface="qbxl2", channel=board_names[1]) as receiver:
        sender.send(message(FRAMES[8]))
        assert_same_frame(recv_data_frame(receiver), FRAMES[8])
        assert receiver.recv(0) is None


def test_full_receive_queue_reports_the_loss(board_names):
    sender = can.Bus(interface="qbxl2", channel=board_names[0])
    receiver = can.Bus(interface="qbxl2", channel=board_names[1], receive_queue_size=4)
    try:
        for i in range(10):
            sender.send(can.Message(arbitration_id=i, is_extended_id=False, data=[i]))
        end = time.monotonic() + 5.0
        while receiver.frames_lost < 6:
            assert time.monotonic() < end, f"lost {receiver.frames_lost} frames, not 6"
            time.sleep(0.005)
        got = [receiver.recv(1) for _ in range(5)]
        assert [m.arbitration_id for m in got[:4]] == [0, 1, 2, 3]
        # Then one error frame with SocketCAN's receive-overflow bit.
        assert got[4].is_error_frame
        assert (got[4].arbitration_id, got[4].data[1]) == (0x004, 0x01)
        # Frames after the loss come after it.
        sender.send(can.Message(arbitration_id=0x77, is_extended_id=False))
        assert recv_data_frame(receiver).arbitration_id == 0x77
    finally:
        sender.shutdown()
        receiver.shutdown()


@pytest.mark.parametrize("timing", [
    # 250 kbit/s: (BRP 1 + 1) x 125 ns quanta, 16 of them per bit; a timing
    # that was not used (500 kbit/s by default) would carry nothing.
    can.BitTiming(btr0=0x01, btr1=0x1C),
    can.BitTiming(bitrate=250000, f_clock=8000000, tseg1=13, tseg2=2, sjw=1),
], ids=["registers", "bitrate-and-clock"])
def test_bit_timing_registers(board_names, timing):
    sender = can.Bus(interface="qbxl2", channel=board_names[0], timing=timing)
    receiver = can.Bus(interface="qbxl2", channel=board_names[1], bitrate=250000)
    try:
        sender.send(message(FRAMES[5]))
        assert_same_frame(recv_data_frame(receiver), FRAMES[5])
    finally:
        sender.shutdown()
        receiver.shutdown()


def test_fullcan_board_sends_what_it_can_carry():
    import qbxl2_emulation
    names = ["fcan_pyx", "mpcan_pyx"]
    boards = qbxl2_emulation.EmulatedBoards(names)
    # FullCAN boards are not switched on by the library: BusOn is not theirs.
    sender = can.Bus(interface="qbxl2", channel=names[0])
    receiver = can.Bus(interface="qbxl2", channel=names[1])
    try:
        carried = [row for row in FRAMES if not row[2] and (row[0] > 0x7FF or not row[1])]
        for row in carried:
            sender.send(message(row))
        for row in carried:
            assert_same_frame(recv_data_frame(receiver), row)
        for row in FRAMES:
            if row not in carried:
                with pytest.raises(can.CanOperationError, match="a FullCAN board sends"):
                    sender.send(message(row))
        # Nothing is received on a send-only board, not even its own frames.
        assert sender.recv(0) is None
        with pytest.raises(can.CanInitializationError, match="not even the frames it sends"):
            can.Bus(interface="qbxl2", channel=names[0], receive_own_messages=True)
    finally:
        sender.shutdown()
        receiver.shutdown()
        boards.close()


def test_no_error_frame_for_a_clean_bus_on(bus_pair):
    # Boards report "error active" when the bus is switched on: no error event.
    sender, receiver = bus_pair
    sender.send(message(FRAMES[3]))
    assert_same_frame(receiver.recv(5.0), FRAMES[3])
    assert sender.recv(0) is None


def test_dpm_board_and_pelican_board_exchange_frames():
    import qbxl2_emulation
    names = ["dpm_py0", "mpcan_pyd"]
    boards = qbxl2_emulation.EmulatedBoards(names)
    dpm = can.Bus(interface="qbxl2", channel=names[0], receive_own_messages=True)
    pelican = can.Bus(interface="qbxl2", channel=names[1])
    try:
        for row in FRAMES:
            dpm.send(message(row))
        for row in FRAMES:
            got = recv_data_frame(pelican)
            assert_same_frame(got, row)
            assert got.is_rx
        # The DPM board's own frames come back as sent (extended ones too:
        # the echo flag keeps the kind's own setup flags).
        for row in FRAMES:
            echo = recv_data_frame(dpm)
            assert_same_frame(echo, row)
            assert not echo.is_rx
        for row in FRAMES:
            pelican.send(message(row))
        for row in FRAMES:
            got = recv_data_frame(dpm)
            assert_same_frame(got, row)
            assert got.is_rx
    finally:
        dpm.shutdown()
        pelican.shutdown()
        boards.close()
