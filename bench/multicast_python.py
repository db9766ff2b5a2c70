"""python-can's side of bench_multicast: two udp_multicast buses on the IPv4
group in one process, the same window of frames in flight, printed as one line
"FRAMES_PER_S CPU_NS_PER_FRAME LOST". Usage: multicast_python.py FRAMES WINDOW.
Exit status 3 when python-can is missing."""
import sys
import threading
import time

try:
    import can
except ImportError:
    sys.exit(3)

GROUP = "239.74.163.2"


def main():
    frames, window = int(sys.argv[1]), int(sys.argv[2])
    total = frames * 5
    tx = can.Bus(interface="udp_multicast", channel=GROUP)
    rx = can.Bus(interface="udp_multicast", channel=GROUP)
    got = 0
    changed = threading.Condition()
    lost = 0

    def receive():
        nonlocal got
        while got < total - lost:
            m = rx.recv(timeout=2)
            if m is None:
                break
            with changed:
                got += 1
                changed.notify()

    message = can.Message(arbitration_id=0x123, is_extended_id=False, data=bytes(8))
    cpu_start, start = time.process_time(), time.monotonic()
    reader = threading.Thread(target=receive)
    reader.start()
    for sent in range(total):
        with changed:
            if sent - got - lost >= window and not changed.wait_for(lambda: sent - got - lost <= window // 2,
                                                                    timeout=2):
                lost = sent - got
        tx.send(message)
    reader.join()
    seconds, cpu = time.monotonic() - start, time.process_time() - cpu_start
    print("%.0f %.0f %d" % (got / seconds, cpu * 1e9 / total, total - got))
    tx.shutdown()
    rx.shutdown()


if __name__ == "__main__":
    main()
