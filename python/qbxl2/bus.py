"""The python-can interface over the library's devices (``CCANDevice``).

Frames cross from the device's driver threads to Python through a queue in the
native module: the driver threads never take the GIL, and ``recv`` takes whole
batches from it with the GIL released. python-can's filters are applied in that
queue with python-can's own matching, so a filtered frame never reaches Python.
"""

import collections
import logging
import time
from typing import Any, Deque, List, Optional, Tuple

import can
from can import BusABC, BusState, Message
from can.exceptions import CanInitializationError, CanOperationError, CanTimeoutError

from . import _native

# Result codes of the library (qbxl2/result_codes.h) this interface acts on.
_OK = 0
_NOT_OPEN = -6
_IOCTL_FAILED = -7          # the device refused the frame: its transmit queue is full
_INVALID_VALUE = -16
_NOT_IMPLEMENTED = -9999    # the operation is not implemented by this driver

_SETUP_ECHO = 0x2           # setup flag: report every sent frame back
_DEFAULT_BITRATE = 500000
_MAX_KBITS = 0xFFFF         # BusOn takes kbit/s as a 16-bit number
_BATCH = 256                # frames taken from the native queue at once
_SEND_RETRY_S = 0.001       # pause between tries while the transmit queue is full
_SEND_WAIT_S = 1.0          # the longest send waits for it without a time-out given
_MAX_QUOTA = 255

_SR_BUS_OFF = 0x80
_DEVICE_FULLCAN = 2         # device-type code of the send-only FullCAN boards
_MAX_STANDARD_ID = 0x7FF
_ID_WORD = 0xFFFFFFFF       # filter values the native queue matches
_CAN_CLOCK_HZ = 8000000     # the clock the bus-timing registers count (SJA1000: 16 MHz / 2)

# python-can 4.3 and later name the protocol a bus speaks; 4.1 has no such name.
_CanProtocol = getattr(can, "CanProtocol", None)

_LOG = logging.getLogger("can.bus")   # where BusABC.recv logs received frames
_LOG_QBX = logging.getLogger("can.qbxl2")
_new_message = object.__new__


def _text(what: str, code: int) -> str:
    return f"{what}: {_native.result_text(code)}"


def _mask_range(can_id: int, mask: int, width: int) -> Optional[Tuple[int, int]]:
    """The identifiers of `width` bits that python-can's filter passes, as
    (lowest, highest); None when there are none. A mask with gaps gives all
    identifiers of the width (a superset)."""
    if (can_id & mask) >> width:
        return None   # a bit above the identifier that must be set: nothing passes
    every = (1 << width) - 1
    low_bits = ~mask & every
    if low_bits & (low_bits + 1):
        return (0, every)
    lowest = can_id & mask & every
    return (lowest, lowest | low_bits)


def _library_ranges(rules) -> Optional[Tuple[List[Tuple[int, int]], List[Tuple[int, int]]]]:
    """(standard ranges, extended ranges) that pass at least what `rules`
    pass; None when that is every frame."""
    out: Tuple[List[Tuple[int, int]], List[Tuple[int, int]]] = ([], [])
    for can_id, mask, ext in rules:
        for extended, width, ranges in ((False, 11, out[0]), (True, 29, out[1])):
            if ext is None or ext == extended:
                found = _mask_range(can_id, mask, width)
                if found is not None:
                    ranges.append(found)
    every = ((0, 0x7FF) in out[0], (0, 0x1FFFFFFF) in out[1])
    return None if all(every) else out


class Qbxl2Bus(BusABC):
    """A qbxl2 device as a python-can bus.

    :param channel: the device name, as ``qbx list`` shows it (``demo0``,
        ``mpcan_00``, ``dpm_00``, ``vikobox0``, ...).
    :param bitrate: bit rate in bit/s, a whole number of kbit/s (default 500000).
    :param timing: a ``can.BitTiming`` for the controller's two bus-timing
        registers (BTR0, BTR1; an 8 MHz CAN clock, as the SJA1000's 16 MHz
        oscillator gives); it takes the place of ``bitrate``.
    :param receive_own_messages: report every sent frame back (setup flag 0x2).
    :param listen_only: start in listen-only mode (``state`` is then PASSIVE).
    :param error_quota: bus errors the device reports at most (0 to 255; 0: none).
    :param receive_queue_size: frames waiting for ``recv`` at most; frames
        that find the queue full are replaced by one error frame with
        SocketCAN's receive-overflow bit (class 0x004, data byte 1 0x01).
    :param can_filters: python-can filters.
    :param fd: demand CAN FD: the bus is not opened on a device that carries
        classic frames only (every board kind). Without it FD frames are still
        sent and received where the device carries them; ``fd`` tells whether
        it does.
    """

    def __init__(
        self,
        channel: Any = None,
        can_filters=None,
        bitrate: Optional[int] = None,
        timing: Optional[can.BitTiming] = None,
        receive_own_messages: bool = False,
        listen_only: bool = False,
        error_quota: int = 0,
        receive_queue_size: int = _native.QUEUE_CAPACITY,
        fd: bool = False,
        **kwargs,
    ) -> None:
        if not isinstance(channel, str) or not channel:
            raise CanInitializationError("qbxl2 needs a device name as channel, e.g. demo0")
        if "\0" in channel:
            # The library reads the name up to the first NUL: another device.
            raise CanInitializationError(f"qbxl2: a device name holds no NUL: {channel!r}")
        if timing is not None:
            rate = (self._macro(timing), True)
        else:
            rate = (self._kbits(_DEFAULT_BITRATE if bitrate is None else bitrate), False)
        if isinstance(receive_queue_size, bool) or not isinstance(receive_queue_size, int) \
                or receive_queue_size < 1:
            raise ValueError(f"qbxl2: receive_queue_size must be a positive number, "
                             f"not {receive_queue_size!r}")
        if isinstance(error_quota, bool) or not isinstance(error_quota, int) \
                or not 0 <= error_quota <= _MAX_QUOTA:
            raise ValueError(f"qbxl2: error_quota must be a number from 0 to {_MAX_QUOTA}, "
                             f"not {error_quota!r}")
        self._device = _native.Device(channel, receive_queue_size)
        self._pending: Deque[Tuple] = collections.deque()
        self._listen_only = False
        self._python_filtering = False
        self.channel = channel
        try:
            self._open(channel, rate, receive_own_messages, error_quota)
            if listen_only:
                self._set_listen_only(True, CanInitializationError)
            if fd and not self._device.carries_fd:
                raise CanInitializationError(
                    f"qbxl2 {channel}: fd=True, but this device carries classic CAN frames only",
                    error_code=_INVALID_VALUE)
        except Exception:
            self._device.close()
            raise
        #: True when the device carries CAN FD frames.
        self.fd = self._device.carries_fd
        if _CanProtocol is not None:   # python-can 4.3 and later tell it as `protocol`
            self._can_protocol = _CanProtocol.CAN_FD if self.fd else _CanProtocol.CAN_20
        self.channel_info = f"qbxl2 {self._device.name}: {self._describe()}"
        super().__init__(channel=channel, can_filters=can_filters, **kwargs)

    @staticmethod
    def _kbits(bitrate: Any) -> int:
        if isinstance(bitrate, bool) or not isinstance(bitrate, int):
            raise ValueError(f"qbxl2: bitrate must be a number of bit/s, not {bitrate!r}")
        if bitrate <= 0 or bitrate % 1000 or bitrate // 1000 > _MAX_KBITS:
            raise ValueError(
                f"qbxl2: bitrate {bitrate} bit/s is not a whole number of kbit/s "
                f"from 1 to {_MAX_KBITS}"
            )
        return bitrate // 1000

    @staticmethod
    def _macro(timing: Any) -> int:
        if not isinstance(timing, can.BitTiming):
            raise ValueError(f"qbxl2: timing must be a can.BitTiming, not {timing!r}")
        try:
            f_clock = timing.f_clock
        except ValueError:
            f_clock = None   # given as registers or prescaler: nothing to check
        if f_clock is not None and f_clock != _CAN_CLOCK_HZ:
            raise ValueError(
                f"qbxl2: the bus-timing registers count a {_CAN_CLOCK_HZ} Hz CAN clock, "
                f"not {f_clock} Hz"
            )
        return timing.btr1 << 8 | timing.btr0

    def _open(self, channel: str, rate: Tuple[int, bool], echo: bool, quota: int) -> None:
        if not self._device.has_driver:
            raise CanInitializationError(
                f"qbxl2: no device kind takes the name {channel!r} (or its kind is not "
                "built); qbx list shows the devices present"
            )
        if echo and self._device.device_type == _DEVICE_FULLCAN:
            raise CanInitializationError(
                f"qbxl2 {channel}: a FullCAN board reports nothing, not even the frames it "
                "sends: receive_own_messages cannot be given")
        # Echo comes on top of the kind's own default flags, which Setup(0)
        # alone would give (the DPM devices carry extended frames only
        # through their fast queues, flag 0x1).
        flags = self._device.default_setup_flags | _SETUP_ECHO if echo else 0
        self._check_init(f"Setup of {channel}", self._device.setup(flags))
        if quota:
            self._check_init(f"bus-error quota of {channel}", self._device.set_quota(quota))
        value, is_macro = rate
        what = f"bus timing 0x{value:04X}" if is_macro else f"{value} kbit/s"
        code = self._device.bus_on(value, is_macro)
        if code == _NOT_IMPLEMENTED:
            # The board's bus is not under the library's control (FullCAN):
            # it runs at the rate the board was configured with.
            _LOG_QBX.info("qbxl2 %s: %s; the bus runs as the board was set up",
                          channel, _text("BusOn", code))
            return
        self._check_init(f"BusOn of {channel} at {what}", code)

    def _describe(self) -> str:
        text = self._device.describe()
        if text:
            return text
        for name, description in _native.device_names():
            if name == self._device.name:
                return description
        return f"device type {self._device.device_type}"

    @staticmethod
    def _check_init(what: str, code: int) -> None:
        if code != _OK:
            raise CanInitializationError(_text(f"qbxl2 {what}", code), error_code=code)

    # ---- sending ----

    def send(self, msg: Message, timeout: Optional[float] = None) -> None:
        if msg.is_error_frame:
            raise CanOperationError(
                f"qbxl2 {self.channel}: error frames cannot be sent", error_code=_INVALID_VALUE
            )
        if self._device.device_type == _DEVICE_FULLCAN:
            self._check_fullcan(msg)
        length = msg.dlc if msg.is_remote_frame and not msg.is_fd else len(msg.data)
        data = b"" if msg.is_remote_frame else bytes(msg.data)
        fd_flags = (bool(msg.is_fd), bool(msg.bitrate_switch), bool(msg.error_state_indicator))
        # A device whose requests keep failing must not hold send for ever:
        # without a time-out it waits a second at most.
        wait = _SEND_WAIT_S if timeout is None else timeout
        deadline = time.monotonic() + wait
        while True:
            code = self._device.send(
                msg.arbitration_id, msg.is_extended_id, msg.is_remote_frame, length, data, *fd_flags
            )
            if code == _OK:
                return
            if code == _INVALID_VALUE and msg.is_fd and not self.fd:
                # Refused by the library before anything was sent.
                raise CanOperationError(
                    _text(f"qbxl2 {self.channel}: this device carries classic CAN frames only, "
                          f"not CAN FD", code), code)
            if code != _IOCTL_FAILED:
                raise CanOperationError(_text(f"qbxl2 Send on {self.channel}", code), code)
            # The device's transmit queue is full: try again until the time-out.
            if time.monotonic() >= deadline:
                raise CanTimeoutError(
                    _text(f"qbxl2 Send on {self.channel} timed out after {wait} s", code), code
                )
            time.sleep(_SEND_RETRY_S)

    def _check_fullcan(self, msg: Message) -> None:
        # The board's send block has no extended or remote flag: it sends an
        # identifier above 0x7FF as an extended frame, any other as a standard
        # data frame. Frames it would change are refused, not sent changed.
        if msg.is_remote_frame:
            problem = "sends no remote frames"
        elif msg.is_extended_id and msg.arbitration_id <= _MAX_STANDARD_ID:
            problem = "sends an identifier up to 0x7FF as a standard frame, not extended"
        else:
            return
        raise CanOperationError(
            f"qbxl2 {self.channel}: a FullCAN board {problem}; send it through another device",
            error_code=_INVALID_VALUE,
        )

    # ---- receiving ----

    def recv(self, timeout: Optional[float] = None) -> Optional[Message]:
        """As ``BusABC.recv``; frames waiting in the taken batch are returned at
        once (they are filtered already)."""
        if not self._pending or self._python_filtering:
            return super().recv(timeout)
        # _message inline: this is the path of nearly every frame.
        msg = _new_message(Message)
        (msg.timestamp, msg.arbitration_id, msg.is_extended_id, msg.is_remote_frame,
         msg.is_error_frame, msg.is_rx, msg.dlc, msg.data,
         msg.is_fd, msg.bitrate_switch, msg.error_state_indicator) = self._pending.popleft()
        msg.channel = self.channel
        if _LOG.isEnabledFor(self.RECV_LOGGING_LEVEL):
            _LOG.log(self.RECV_LOGGING_LEVEL, "Received: %s", msg)
        return msg

    def _recv_internal(self, timeout: Optional[float]) -> Tuple[Optional[Message], bool]:
        if not self._pending:
            if self._device.closed:
                raise CanOperationError(
                    _text(f"qbxl2 {self.channel} is shut down", _NOT_OPEN), _NOT_OPEN
                )
            batch = self._device.take(-1.0 if timeout is None else max(timeout, 0.0), _BATCH)
            if not batch:
                return None, True
            self._pending.extend(batch)
        # Filtered in the native queue, unless python-can's matching is needed.
        return self._message(self._pending.popleft()), not self._python_filtering

    def _message(self, frame: Tuple) -> Message:
        # Every field of the Message set directly: Message's own __init__ costs
        # some three times as much, and its checks hold for these frames.
        msg = _new_message(Message)
        (msg.timestamp, msg.arbitration_id, msg.is_extended_id, msg.is_remote_frame,
         msg.is_error_frame, msg.is_rx, msg.dlc, msg.data,
         msg.is_fd, msg.bitrate_switch, msg.error_state_indicator) = frame
        msg.channel = self.channel
        return msg

    def _apply_filters(self, filters) -> None:
        # python-can's matching in the native queue where it gives the same
        # result: identifiers and masks of 32 bits, "extended" absent or
        # equal to True or False. Otherwise BusABC's own matching in Python
        # (which also raises what python-can raises for values it cannot use).
        rules = [self._native_rule(f) for f in filters or ()]
        self._python_filtering = None in rules
        self._device.set_filters([] if self._python_filtering else rules)
        self._load_library_rules([] if self._python_filtering else rules)
        # Frames taken before the change were matched against the old filters
        # (recv matches them itself where python-can's matching is used).
        if not self._python_filtering:
            self._pending = collections.deque(p for p in self._pending if self._matches(p))

    def _load_library_rules(self, rules) -> None:
        # The device refuses what no filter passes, where every filter is an
        # identifier range of its format (a mask of high bits); a superset
        # at worst (the queue's matching decides). Otherwise, or when the
        # device refuses a rule, every frame passes the device.
        ranges = _library_ranges(rules) if rules else None
        if ranges is None or self._device.load_rules(*ranges) != _OK:
            self._device.clear_rules()

    @staticmethod
    def _native_rule(f) -> Optional[Tuple[int, int, Optional[bool]]]:
        can_id, can_mask = f.get("can_id"), f.get("can_mask")
        for value in (can_id, can_mask):
            if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= _ID_WORD:
                return None
        if "extended" not in f:
            return (can_id, can_mask, None)
        ext = f["extended"]
        if ext is True or ext is False or (type(ext) is int and ext in (0, 1)):
            return (can_id, can_mask, bool(ext))
        return None   # python-can compares it with is_extended_id: never equal

    def _matches(self, pending: Tuple) -> bool:
        _, can_id, ext, *_ = pending
        probe = Message(arbitration_id=can_id, is_extended_id=ext, check=False)
        return self._matches_filters(probe)

    @property
    def frames_lost(self) -> int:
        """Frames dropped because the receive queue was full."""
        return self._device.dropped()

    # ---- state ----

    @property
    def state(self) -> BusState:
        if self._listen_only:
            return BusState.PASSIVE
        if self._device.status_register() & _SR_BUS_OFF:
            return BusState.ERROR
        return BusState.ACTIVE

    @state.setter
    def state(self, new_state: BusState) -> None:
        if new_state == BusState.ERROR:
            raise ValueError("qbxl2: the state can be set to ACTIVE or PASSIVE only")
        self._set_listen_only(new_state == BusState.PASSIVE)

    def _set_listen_only(self, on: bool, error: type = CanOperationError) -> None:
        code = self._device.set_listen_only(on)
        if code != _OK:
            raise error(
                _text(f"qbxl2 listen-only mode of {self.channel}", code), code
            )
        self._listen_only = on

    def shutdown(self) -> None:
        if not self._device.closed:
            self._device.bus_off()
            self._device.close()
        super().shutdown()

    @staticmethod
    def _detect_available_configs() -> List[dict]:
        return [
            {"interface": "qbxl2", "channel": name, "description": description}
            for name, description in _native.device_names()
        ]
