"""Prints what the simulated device demo0 plays for five seconds, after one
frame of its own that comes back as sent (receive_own_messages).

    QBX_REGISTRY=examples/demo.reg python3 python/examples/monitor_demo.py
"""

import time

import can

with can.Bus(interface="qbxl2", channel="demo0", bitrate=500000,
             receive_own_messages=True) as bus:
    print(bus.channel_info)
    bus.send(can.Message(arbitration_id=0x123, is_extended_id=False, data=[1, 2, 3]))
    end = time.monotonic() + 5.0
    while (left := end - time.monotonic()) > 0:
        msg = bus.recv(left)
        if msg is not None:
            print(msg)
