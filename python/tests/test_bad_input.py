"""Bad input reaches python-can's exception classes with the library's text,
never a crash or a silent drop; the bus state."""

import can
import pytest
from can.exceptions import CanInitializationError, CanOperationError

from conftest import recv_data_frame


@pytest.mark.parametrize("kwargs,error,text", [
    ({"channel": "nosuchdevice"}, CanInitializationError, "no device kind takes the name 'nosuchdevice'"),
    ({"channel": ""}, CanInitializationError, "needs a device name"),
    ({"channel": "demo0\0x"}, CanInitializationError, "a device name holds no NUL"),
    ({"channel": "demo0", "bitrate": 500500}, ValueError, "not a whole number of kbit/s"),
    ({"channel": "demo0", "bitrate": 0}, ValueError, "not a whole number of kbit/s"),
    ({"channel": "demo0", "bitrate": 70000000}, ValueError, "not a whole number of kbit/s"),
    ({"channel": "mpcan_nosuchboard"}, CanInitializationError, "QBX_E_OPEN_FAILED, -1"),
    ({"channel": "demo0", "listen_only": True}, CanInitializationError,
     r"listen-only mode of demo0: function not supported by the device \(QBX_E_NOT_SUPPORTED, -11\) \[Error Code -11\]$"),
    ({"channel": "demo0", "error_quota": 256}, ValueError, "error_quota must be a number from 0 to 255"),
    ({"channel": "demo0", "error_quota": -1}, ValueError, "error_quota must be a number from 0 to 255"),
    ({"channel": "demo0", "receive_queue_size": 0}, ValueError, "receive_queue_size must be a positive"),
])
def test_bus_construction_errors(kwargs, error, text):
    with pytest.raises(error, match=text):
        can.Bus(interface="qbxl2", **kwargs)


def test_bit_rate_of_another_type():
    # can.Bus turns the bit rate into an int itself; the class checks too.
    from qbxl2 import Qbxl2Bus
    with pytest.raises(ValueError, match="must be a number of bit/s"):
        Qbxl2Bus(channel="demo0", bitrate="fast")


def test_bit_rate_without_timing_is_refused(board_names):
    with pytest.raises(CanInitializationError, match=r"BusOn .* 3 kbit/s.*-16") as caught:
        can.Bus(interface="qbxl2", channel=board_names[0], bitrate=3000)
    assert caught.value.error_code == -16


# Frames python-can builds but no CAN bus carries: the library's frame check.
UNCARRIABLE = [
    can.Message(arbitration_id=0x800, is_extended_id=False, data=b"\x01"),
    can.Message(arbitration_id=0x20000000, is_extended_id=True, data=b"\x01"),
    can.Message(arbitration_id=0x123, is_extended_id=False, data=bytes(9)),
    can.Message(arbitration_id=0x123, is_extended_id=False, is_remote_frame=True, dlc=9),
]


@pytest.mark.parametrize("msg", UNCARRIABLE, ids=["std-id", "ext-id", "9-bytes", "remote-9"])
def test_send_refuses_frames_no_bus_carries(bus_pair, msg):
    sender, receiver = bus_pair
    with pytest.raises(CanOperationError, match=r"invalid value.*QBX_E_INVALID_VALUE, -16") as caught:
        sender.send(msg)
    assert caught.value.error_code == -16
    # Nothing went out: the next frame the peer sees is the one sent after.
    sender.send(can.Message(arbitration_id=0x55, is_extended_id=False, data=b"\x55"))
    assert recv_data_frame(receiver).arbitration_id == 0x55


@pytest.mark.parametrize("msg,text", [
    (can.Message(arbitration_id=0x123, is_extended_id=False, is_fd=True, data=bytes(12)),
     "not CAN FD"),
    (can.Message(arbitration_id=0x123, is_error_frame=True), "error frames cannot be sent"),
])
def test_send_refuses_what_the_device_cannot_carry(bus_pair, msg, text):
    with pytest.raises(CanOperationError, match=text):
        bus_pair[0].send(msg)


def test_calls_after_shutdown(board_names):
    bus = can.Bus(interface="qbxl2", channel=board_names[0])
    bus.shutdown()
    bus.shutdown()   # a second shutdown does nothing
    msg = can.Message(arbitration_id=0x1, is_extended_id=False)
    with pytest.raises(CanOperationError, match="QBX_E_NOT_OPEN, -6"):
        bus.send(msg)
    with pytest.raises(CanOperationError, match="shut down"):
        bus.recv(0)


def test_state_listen_only_is_passive(board_names):
    with can.Bus(interface="qbxl2", channel=board_names[0], listen_only=True) as bus:
        assert bus.state == can.BusState.PASSIVE
        bus.state = can.BusState.ACTIVE
        assert bus.state == can.BusState.ACTIVE
        bus.state = can.BusState.PASSIVE
        assert bus.state == can.BusState.PASSIVE
        with pytest.raises(ValueError):
            bus.state = can.BusState.ERROR


def test_state_on_a_device_without_listen_only():
    with can.Bus(interface="qbxl2", channel="demo0") as bus:
        with pytest.raises(CanOperationError, match="function not supported by the device"):
            bus.state = can.BusState.PASSIVE
        assert bus.state == can.BusState.ACTIVE


@pytest.mark.parametrize("timing,text", [
    (can.BitTiming(bitrate=500000, f_clock=16000000, tseg1=13, tseg2=2, sjw=1), "8000000 Hz CAN clock"),
    (can.BitTiming(brp=65, tseg1=13, tseg2=2, sjw=1), "brp must be 1 - 64"),
    ("500k", "must be a can.BitTiming"),
])
def test_bit_timing_errors(timing, text):
    with pytest.raises(ValueError, match=text):
        can.Bus(interface="qbxl2", channel="demo0", timing=timing)


def test_send_times_out_while_the_device_refuses():
    import qbxl2_emulation
    names = ["mpcan_pyto", "mpcan_pytp"]
    boards = qbxl2_emulation.EmulatedBoards(names)
    sender = can.Bus(interface="qbxl2", channel=names[0])
    receiver = can.Bus(interface="qbxl2", channel=names[1])
    try:
        msg = can.Message(arbitration_id=0x42, is_extended_id=False, data=b"\x42")
        boards.set_answering(names[0], False)
        with pytest.raises(can.CanTimeoutError, match=r"timed out after 0.05 s.*-7") as caught:
            sender.send(msg, timeout=0.05)
        assert caught.value.error_code == -7
        boards.set_answering(names[0], True)
        sender.send(msg, timeout=1.0)
        assert recv_data_frame(receiver).arbitration_id == 0x42
    finally:
        sender.shutdown()
        receiver.shutdown()
        boards.close()
