"""CAN FD through the python-can interface: conversions both ways, refusal on
devices that carry classic frames only (every board kind)."""

import can
import pytest
from can.exceptions import CanInitializationError, CanOperationError

from conftest import recv_data_frame
from qbxl2 import _native

FD_LENGTHS = [0, 1, 8, 12, 16, 20, 24, 32, 48, 64]


@pytest.mark.parametrize("length", FD_LENGTHS)
@pytest.mark.parametrize("brs,esi", [(False, False), (True, False), (False, True), (True, True)])
def test_fd_request_becomes_an_fd_message(board_names, length, brs, esi):
    data = bytes((i * 0x11) & 0xFF for i in range(length))
    frame = _native._frame_of_request(0x1ABCDEF0, True, False, length, data, True, brs, esi)
    with can.Bus(interface="qbxl2", channel=board_names[0]) as bus:
        msg = bus._message(frame)
    assert msg.is_fd and not msg.is_remote_frame and not msg.is_error_frame
    assert (msg.bitrate_switch, msg.error_state_indicator) == (brs, esi)
    assert (msg.arbitration_id, msg.is_extended_id) == (0x1ABCDEF0, True)
    assert msg.dlc == length and bytes(msg.data) == data


def test_classic_request_stays_classic():
    frame = _native._frame_of_request(0x123, False, False, 12, bytes(range(12)), False, False, False)
    *_, length, data, fd, brs, esi = frame
    assert (length, bytes(data), fd, brs, esi) == (8, bytes(range(8)), False, False, False)


class _RecordingDevice:
    """Stands in for the native device of an FD-carrying bus: records what
    send hands it."""

    carries_fd = True
    device_type = 6

    def __init__(self):
        self.sent = []

    def send(self, *args):
        self.sent.append(args)
        return 0


@pytest.mark.parametrize("brs,esi", [(True, False), (False, True)])
def test_fd_message_reaches_the_device_whole(board_names, brs, esi):
    data = bytes(range(64))
    with can.Bus(interface="qbxl2", channel=board_names[0]) as bus:
        real, bus._device = bus._device, _RecordingDevice()
        bus.fd = True
        try:
            bus.send(can.Message(arbitration_id=0x123, is_extended_id=False, is_fd=True,
                                 bitrate_switch=brs, error_state_indicator=esi, data=data))
            sent = bus._device.sent
        finally:
            bus._device = real
    assert sent == [(0x123, False, False, 64, data, True, brs, esi)]


def test_classic_device_refuses_fd_and_sends_nothing(bus_pair):
    sender, receiver = bus_pair
    assert sender.fd is False
    with pytest.raises(CanOperationError, match=r"not CAN FD.*QBX_E_INVALID_VALUE, -16") as raised:
        sender.send(can.Message(arbitration_id=0x123, is_extended_id=False, is_fd=True,
                                bitrate_switch=True, data=bytes(12)))
    assert raised.value.error_code == -16
    # Nothing went out: the next frame the receiver gets is the marker.
    sender.send(can.Message(arbitration_id=0x55, is_extended_id=False, data=b"\x55"))
    got = recv_data_frame(receiver)
    assert got is not None and got.arbitration_id == 0x55 and not got.is_fd


def test_fd_demanded_on_a_classic_device_is_refused(board_names):
    with pytest.raises(CanInitializationError, match="classic CAN frames only"):
        can.Bus(interface="qbxl2", channel=board_names[0], fd=True)


def test_protocol_where_python_can_has_it(board_names):
    with can.Bus(interface="qbxl2", channel=board_names[0]) as bus:
        if hasattr(can, "CanProtocol"):
            assert bus.protocol == can.CanProtocol.CAN_20
        assert bus.fd is False
