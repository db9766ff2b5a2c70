"""Receive rate and CPU per frame of the qbxl2 python-can interface, side by
side with python-can's own virtual interface in the same run.

Each measurement fills the receiving bus's queue with FRAMES frames first
(qbxl2: sent by a library device from C++ through an emulated PeliCAN board
on one virtual bus, so that sending costs no Python time; virtual: sent by a
second virtual bus), then takes them all through python-can: a recv() loop,
and a Notifier calling a listener. Frames per second are of the wall clock,
CPU per frame of the whole process while taking them.

    PYTHONPATH=build/python:build/python-tests python3 python/bench/recv_rate.py [FRAMES]
"""

import sys
import threading
import time

import can

import qbxl2_emulation

FRAMES = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
FILL_DEADLINE_S = 60.0


def filled_qbxl2(tag):
    names = [f"mpcan_bench{tag}a", f"mpcan_bench{tag}b"]
    boards = qbxl2_emulation.EmulatedBoards(names, queue_capacity=FRAMES + 16)
    rx = can.Bus(interface="qbxl2", channel=names[1], receive_queue_size=FRAMES + 16)
    sent = boards.send_frames(names[0], FRAMES)
    assert sent == FRAMES, f"sent {sent} of {FRAMES}"
    end = time.monotonic() + FILL_DEADLINE_S
    while rx._device.queued() < FRAMES:
        assert time.monotonic() < end, f"only {rx._device.queued()} frames arrived"
        time.sleep(0.01)

    def close():
        rx.shutdown()
        boards.close()
    return rx, close


def filled_virtual(tag):
    tx = can.Bus(interface="virtual", channel=f"bench{tag}")
    rx = can.Bus(interface="virtual", channel=f"bench{tag}")
    for i in range(FRAMES):
        tx.send(can.Message(arbitration_id=0x100 + (i % 0x400), is_extended_id=False,
                            data=i.to_bytes(8, "little")))

    def close():
        tx.shutdown()
        rx.shutdown()
    return rx, close


def recv_loop(bus):
    """Takes every frame with recv(); returns the count and when it ended."""
    got = 0
    while got < FRAMES and bus.recv(timeout=5) is not None:
        got += 1
    return got, time.perf_counter(), time.process_time()


def notifier(bus):
    """Takes every frame through a Notifier; the end is the listener's last
    call (stopping the Notifier waits out its recv time-out)."""
    done = threading.Event()
    count = [0]
    end = [0.0, 0.0]

    class Count(can.Listener):
        def on_message_received(self, msg):
            count[0] += 1
            if count[0] == FRAMES:
                end[:] = [time.perf_counter(), time.process_time()]
                done.set()

    notes = can.Notifier(bus, [Count()], timeout=0.1)
    done.wait(60)
    notes.stop()
    return count[0], end[0], end[1]


def measure(fill, take, tag):
    bus, close = fill(tag)
    try:
        wall, cpu = time.perf_counter(), time.process_time()
        got, wall_end, cpu_end = take(bus)
    finally:
        close()
    assert got == FRAMES, f"took {got} of {FRAMES}"
    return got / (wall_end - wall), (cpu_end - cpu) * 1e9 / got


def main():
    print(f"{FRAMES} frames each; frames/s (wall) and CPU ns per frame (process)")
    print(f"{'':12} {'qbxl2 frames/s':>15} {'CPU ns':>8} {'virtual frames/s':>17} {'CPU ns':>8}"
          f" {'rate x':>7} {'CPU x':>6}")
    for name, take in (("recv()", recv_loop), ("Notifier", notifier)):
        q_rate, q_cpu = measure(filled_qbxl2, take, name)
        v_rate, v_cpu = measure(filled_virtual, take, name)
        print(f"{name:12} {q_rate:15.0f} {q_cpu:8.0f} {v_rate:17.0f} {v_cpu:8.0f}"
              f" {q_rate / v_rate:7.2f} {q_cpu / v_cpu:6.2f}")


if __name__ == "__main__":
    main()
