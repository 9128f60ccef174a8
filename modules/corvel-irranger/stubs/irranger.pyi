"""
Python bindings for corvel-irranger
"""
from __future__ import annotations
import tovana.hal
__all__: list[str] = ['ETSensor']
class ETSensor(tovana.hal.AnalogSensor):
    def __init__(self, port: int) -> None:
        ...
    def raw(self) -> int:
        ...
