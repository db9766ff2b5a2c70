"""python-can's side of bench_candump_log: reads the candump log the bench
wrote with can.CanutilsLogReader, writes the messages back with
can.CanutilsLogWriter, and prints "LINES WRITE_PER_S READ_PER_S".
Exit status 3 when python-can is missing."""
import sys
import time

try:
    import can
except ImportError:
    sys.exit(3)


def main(source, target):
    start = time.perf_counter()
    messages = list(can.CanutilsLogReader(source))
    read_seconds = time.perf_counter() - start

    start = time.perf_counter()
    writer = can.CanutilsLogWriter(target, channel="bench0")
    for message in messages:
        writer.on_message_received(message)
    writer.stop()
    write_seconds = time.perf_counter() - start

    lines = len(messages)
    print(lines, lines / write_seconds, lines / read_seconds)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
