"""Argument checks shared by records and conversions: a value of the wrong
type raises TypeError, one out of range ValueError."""

import math

import numpy as np


def is_integer(value):
    return (isinstance(value, (int, np.integer))
            and not isinstance(value, (bool, np.bool_)))


def integer(name, value, values=None):
    """value as an int; values: the range it must lie in."""
    if not is_integer(value):
        raise TypeError(f"{name} must be an integer, not {value!r}")
    value = int(value)  # a numpy integer would make `in range` a linear search
    if values is not None and value not in values:
        raise ValueError(f"{name} must be {values[0]} to {values[-1]}, not {value}")
    return value


def int32(name, value):
    return integer(name, value, range(-(1 << 31), 1 << 31))


def flag(name, value):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {value!r}")
    return bool(value)


def gamma(value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(
            value, (int, float, np.integer, np.floating)):
        raise TypeError(f"gamma must be a number, not {value!r}")
    value = float(value)
    if math.isnan(value) or value < 0:
        raise ValueError(f"gamma must be 0 or more, not {value}")
    return value
