"""The simulated device demo0 (tests/data/python_demo.reg): its frames, error
frames, the logger script and the device list."""

import os
import signal
import subprocess
import sys
import time

import can
import pytest

from conftest import RECV_DEADLINE_S, recv_data_frame

# demo0's once list, then the first frames of its cyclic list.
ONCE = [
    (0x100, False, False, 2, b"\x11\x22"),
    (0x18FF0001, True, False, 8, bytes(range(1, 9))),
    (0x200, False, True, 4, b""),
]
CYCLIC = [
    (0x300, False, False, 8, b"\xaa" * 8),
    (0x1ABCDE00, True, False, 8, bytes(range(1, 9))),
    (0x301, False, False, 8, b"\x55" * 8),
    (0x1ABCDE01, True, False, 8, bytes(range(8, 0, -1))),
]

# SocketCAN error classes and data bytes (linux/can/error.h).
CAN_ERR_CRTL = 0x004
CAN_ERR_PROT = 0x008
CAN_ERR_BUSERROR = 0x080
CAN_ERR_CNT = 0x200


def fields(msg):
    return (msg.arbitration_id, msg.is_extended_id, msg.is_remote_frame, msg.dlc, bytes(msg.data))


def test_demo_plays_once_and_cyclic_lists():
    got = []
    with can.Bus(interface="qbxl2", channel="demo0") as bus:
        # Cyclic frames come from Setup on, the once list 10 ms after BusOn.
        while not all(f in got for f in ONCE):
            msg = recv_data_frame(bus)
            assert msg is not None, f"the once list did not come: {got}"
            got.append(fields(msg))
    assert [f for f in got if f in ONCE] == ONCE
    assert set(got) <= set(ONCE) | set(CYCLIC)
    cyclic = [f for f in got if f in CYCLIC]
    assert cyclic == (CYCLIC * (len(cyclic) // 4 + 1))[:len(cyclic)]


def test_demo_bus_errors_as_error_frames():
    before = time.time()
    with can.Bus(interface="qbxl2", channel="demo0", error_quota=3) as bus:
        errors = []
        end = time.monotonic() + RECV_DEADLINE_S
        while len(errors) < 3 and time.monotonic() < end:
            msg = bus.recv(max(0.0, end - time.monotonic()))
            if msg is not None and msg.is_error_frame:
                errors.append(msg)
    assert len(errors) == 3, "the quota's three bus errors did not come"
    for m in errors:
        assert m.arbitration_id == CAN_ERR_PROT | CAN_ERR_BUSERROR | CAN_ERR_CNT
        assert m.dlc == 8 and m.is_rx
        assert before - 2.0 <= m.timestamp <= time.time() + 2.0


# Library error reports (code, ctrl type, sr, mr, rxerr, txerr, ecc, quota) and
# the SocketCAN error frame (id, data) each becomes.
ERROR_REPORTS = [
    # a bit error while sending, in segment 0x1a; counters tx 8 rx 0
    (bytes([16, 2, 0, 0, 0, 8, 0x1A, 5]),
     CAN_ERR_PROT | CAN_ERR_BUSERROR | CAN_ERR_CNT, bytes([0, 0, 0x81, 0x1A, 0, 0, 8, 0])),
    # a stuff error while receiving (ecc 10 1 00011)
    (bytes([16, 2, 0, 0, 3, 0, 0xA3, 1]),
     CAN_ERR_PROT | CAN_ERR_BUSERROR | CAN_ERR_CNT, bytes([0, 0, 0x04, 0x03, 0, 0, 0, 3])),
    # a form error while receiving, and an "other" error while sending
    (bytes([16, 2, 0, 0, 0, 0, 0x65, 1]),
     CAN_ERR_PROT | CAN_ERR_BUSERROR | CAN_ERR_CNT, bytes([0, 0, 0x02, 0x05, 0, 0, 0, 0])),
    (bytes([16, 2, 0, 0, 0, 0, 0xC2, 1]),
     CAN_ERR_PROT | CAN_ERR_BUSERROR | CAN_ERR_CNT, bytes([0, 0, 0x80, 0x02, 0, 0, 0, 0])),
    # error warning (sr 0x40) by the transmit counter
    (bytes([1, 2, 0x40, 0, 10, 100, 0, 0]),
     CAN_ERR_CRTL | CAN_ERR_CNT, bytes([0, 0x08, 0, 0, 0, 0, 100, 10])),
    # error passive (sr 0x20) by the receive counter
    (bytes([1, 2, 0x20, 0, 130, 10, 0, 0]),
     CAN_ERR_CRTL | CAN_ERR_CNT, bytes([0, 0x10, 0, 0, 0, 0, 10, 130])),
    # bus-off (sr 0x80)
    (bytes([1, 2, 0x81, 0, 0, 255, 0, 0]),
     0x040 | CAN_ERR_CNT, bytes([0, 0, 0, 0, 0, 0, 255, 0])),
    # a device that sets no sr bit: the counters tell (the simulated device at 96)
    (bytes([1, 2, 0, 0, 0, 96, 0, 0]),
     CAN_ERR_CRTL | CAN_ERR_CNT, bytes([0, 0x08, 0, 0, 0, 0, 96, 0])),
    # active again
    (bytes([1, 2, 0, 0, 0, 0, 0, 0]),
     CAN_ERR_CRTL | CAN_ERR_CNT, bytes([0, 0x40, 0, 0, 0, 0, 0, 0])),
    # lost reports and full queues
    (bytes([2, 0, 0, 0, 0, 0, 0, 0]), CAN_ERR_CRTL, bytes([0, 0x01, 0, 0, 0, 0, 0, 0])),
    (bytes([4, 0, 0, 0, 0, 0, 0, 0]), CAN_ERR_CRTL, bytes([0, 0x01, 0, 0, 0, 0, 0, 0])),
    (bytes([8, 0, 0, 0, 0, 0, 0, 0]), CAN_ERR_CRTL, bytes([0, 0x02, 0, 0, 0, 0, 0, 0])),
]


@pytest.mark.parametrize("report,can_id,data", ERROR_REPORTS)
def test_error_reports_map_to_socketcan_error_frames(report, can_id, data):
    from qbxl2 import _native
    _, got_id, ext, rtr, err, _, dlc, got_data, *_ = _native._error_frame_of_report(report)
    assert (got_id, ext, rtr, err, dlc, got_data) == (can_id, False, False, True, 8, data)


def test_logger_script_writes_a_readable_log(tmp_path):
    log = tmp_path / "x.log"
    logger = subprocess.Popen(
        [sys.executable, "-m", "can.logger", "-i", "qbxl2", "-c", "demo0", "-f", str(log)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        assert "Connected to Qbxl2Bus: qbxl2 demo0" in logger.stdout.readline()
        # The writer's buffer reaches the file after some 8 KB (a few ms of demo0's
        # cyclic list); until then the file stays empty.
        end = time.monotonic() + 10.0
        while log.stat().st_size == 0 if log.exists() else True:
            assert time.monotonic() < end, "the logger wrote nothing"
            time.sleep(0.01)
        logger.send_signal(signal.SIGINT)
        logger.wait(timeout=10)
    finally:
        if logger.poll() is None:
            logger.kill()
            logger.wait()
        logger.stdout.close()
    assert logger.returncode == 0
    # python-can's candump log keeps no length for remote frames ("200#R").
    def logged(f):
        return f[:3] if f[2] else f
    frames = [logged(fields(m)) for m in can.LogReader(str(log)) if not m.is_error_frame]
    once = [logged(f) for f in ONCE]
    cyclic = [logged(f) for f in CYCLIC]
    assert [f for f in frames if f in once] == once
    assert set(frames) <= set(once) | set(cyclic)
    assert len(frames) > 50


def test_detect_available_configs_lists_the_devices():
    configs = can.detect_available_configs(interfaces=["qbxl2"])
    channels = [c["channel"] for c in configs]
    assert {"demo0", "demo1", "demo2"} <= set(channels)
    assert all(c["interface"] == "qbxl2" for c in configs)


def test_demo_channel_info():
    with can.Bus(interface="qbxl2", channel="demo0") as bus:
        assert bus.channel_info == "qbxl2 demo0: Demo device"
        assert bus.state == can.BusState.ACTIVE
