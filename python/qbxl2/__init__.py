"""qbxl2 devices for python-can: ``can.Bus(interface="qbxl2", channel="demo0")``."""

from .bus import Qbxl2Bus

__all__ = ["Qbxl2Bus"]
