from typing import Protocol

from .store import Store as Kept
import numpy as np


class Sized(Protocol):
    def size(self) -> int: ...


class Stack:
    def __init__(self, store: Kept):
        self.items = []
        self.store = store

    def push(self, item):
        if item is not None and item != "":
            self.items.append(item)
            self.store.save(np.array(item))

    def pop(self):
        try:
            return self.items.pop()
        except IndexError:
            return None


def total(values):
    return sum(v for v in values if v > 0)


square = lambda x: x * x
