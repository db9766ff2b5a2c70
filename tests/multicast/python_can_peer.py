"""The python-can side of the multicast tests: joins GROUP (python-can's IPv4
or IPv6 group) with its udp_multicast interface, says "ready", sends the
frames named on the command line (ID#DATA, ID#R, ERROR, ERROR:ID#DATA; an id of more
than three digits is extended), then prints each frame it receives from others,
field by field, until it has COUNT of them or TIMEOUT seconds pass:
    python_can_peer.py GROUP COUNT TIMEOUT [FRAME...]"""
import sys

import can


def message(text):
    if text == "ERROR":
        return can.Message(is_error_frame=True, arbitration_id=0x4, is_extended_id=True)
    if text.startswith("ERROR:"):
        ident, _, data = text[len("ERROR:"):].partition("#")
        return can.Message(is_error_frame=True, arbitration_id=int(ident, 16), is_extended_id=False,
                           data=bytes.fromhex(data))
    ident, _, data = text.partition("#")
    extended = len(ident) > 3
    if data == "R":
        return can.Message(arbitration_id=int(ident, 16), is_extended_id=extended, is_remote_frame=True)
    return can.Message(arbitration_id=int(ident, 16), is_extended_id=extended, data=bytes.fromhex(data))


def main():
    group, count, timeout, frames = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4:]
    with can.Bus(interface="udp_multicast", channel=group) as bus:
        print("ready", flush=True)
        own = [message(text) for text in frames]
        for m in own:
            bus.send(m)
        received = 0
        while received < count:
            m = bus.recv(timeout)
            if m is None:
                break
            # The group loops its own datagrams back to it, in order.
            if own and m.equals(own[0], timestamp_delta=None, check_direction=False):
                own.pop(0)
                continue
            print("frame %x %d %d %d %d %s %d" % (m.arbitration_id, m.is_extended_id, m.is_remote_frame,
                                                m.is_error_frame, m.dlc, m.data.hex() or "-", m.is_fd),
                  flush=True)
            received += 1


if __name__ == "__main__":
    main()
