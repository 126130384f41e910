"""The package's face: what it imports is what it offers."""

from .stack import Stack
from ._helpers import Helper as _Helper
from . import *

__all__ = ["Stack"]
VERSION = "1.0"
