import enum
from dataclasses import dataclass


class Mode(enum.Enum):
    FAST = 1
    SLOW = 2


@dataclass
class Helper:
    mode: Mode = Mode.FAST

    def run(self, count: int) -> "Helper":
        for _ in range(count):
            self.mode = Mode.SLOW
        return self


class _Hidden(Helper):
    def run(self, count):
        raise NotImplementedError
