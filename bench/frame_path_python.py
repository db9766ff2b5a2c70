"""python-can's side of bench_frame_path: the same three measurements on
python-can's virtual interface, printed as one line
"E2E_FRAMES_PER_S RX_CPU_NS_PER_FRAME RATE_CPU_NS_PER_FRAME RATE_P50_US RATE_FRAMES_PER_S".
Usage: frame_path_python.py BOARDS FRAMES_PER_S SECONDS.
Exit status 3 when python-can is missing."""
import struct
import sys
import threading
import time

try:
    import can
except ImportError:
    sys.exit(3)

E2E_FRAMES = 200_000
RX_FRAMES = 200_000


def pair(channel):
    tx = can.Bus(interface="virtual", channel=channel, receive_own_messages=False)
    rx = can.Bus(interface="virtual", channel=channel, receive_own_messages=False)
    return tx, rx


def message(i, stamp_ns=0):
    return can.Message(arbitration_id=0x100 + (i & 0x3FF), is_extended_id=False,
                       data=struct.pack("<Q", stamp_ns))


def end_to_end():
    tx, rx = pair("e2e")
    got = 0

    def receive():
        nonlocal got
        while got < E2E_FRAMES and rx.recv(timeout=5) is not None:
            got += 1

    start = time.perf_counter()
    reader = threading.Thread(target=receive)
    reader.start()
    for i in range(E2E_FRAMES):
        tx.send(message(i))
    reader.join()
    seconds = time.perf_counter() - start
    tx.shutdown()
    rx.shutdown()
    return got / seconds


def receive_only():
    tx, rx = pair("rx")
    for i in range(RX_FRAMES):
        tx.send(message(i))
    start = time.thread_time()
    got = 0
    while got < RX_FRAMES and rx.recv(timeout=1) is not None:
        got += 1
    cpu = time.thread_time() - start
    tx.shutdown()
    rx.shutdown()
    return cpu * 1e9 / max(got, 1)


def at_bus_rate(boards, rate, seconds):
    stop = threading.Event()
    cpu = [0.0] * boards
    counts = [0] * boards
    latencies = [[] for _ in range(boards)]
    pairs = [pair("rate%d" % b) for b in range(boards)]

    def receive(b):
        rx = pairs[b][1]
        start = time.thread_time()
        while not stop.is_set():
            m = rx.recv(timeout=0.1)
            if m is None:
                continue
            now = time.perf_counter_ns()
            latencies[b].append(now - struct.unpack("<Q", m.data)[0])
            counts[b] += 1
        cpu[b] = time.thread_time() - start

    def send(b):
        tx = pairs[b][0]
        period = 1.0 / rate
        due = time.perf_counter()
        i = 0
        while not stop.is_set():
            due += period
            pause = due - time.perf_counter()
            if pause > 0:
                time.sleep(pause)
            tx.send(message(i, time.perf_counter_ns()))
            i += 1

    threads = [threading.Thread(target=receive, args=(b,)) for b in range(boards)]
    threads += [threading.Thread(target=send, args=(b,)) for b in range(boards)]
    for t in threads:
        t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    for tx, rx in pairs:
        tx.shutdown()
        rx.shutdown()
    frames = sum(counts)
    every = [x for lat in latencies for x in lat]
    every.sort()

    def percentile_us(q):
        return every[min(len(every) - 1, int(q * len(every)))] / 1000.0 if every else 0.0

    return (sum(cpu) * 1e9 / max(frames, 1), percentile_us(0.5), frames / seconds,
            percentile_us(0.99), percentile_us(0.999))


def main(boards, rate, seconds):
    e2e = end_to_end()
    rx = receive_only()
    rate_cpu, p50, achieved, p99, p999 = at_bus_rate(boards, rate, seconds)
    print(e2e, rx, rate_cpu, p50, achieved, p99, p999)


if __name__ == "__main__":
    main(int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]))
