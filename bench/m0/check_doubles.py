#!/usr/bin/python3
"""Checks the image's double addition, subtraction and multiplication.

Runs __aeabi_dadd, __aeabi_dsub, __aeabi_drsub and __aeabi_dmul of zy_m0.elf in
unicorn on operand pairs of every kind (random bit patterns, values near one,
near the ends of the exponent range, subnormals, zeros, infinities, NaNs, and
significands with few or almost all bits set, which make exact and halfway
products and sums) and compares each result with the host's IEEE 754
arithmetic. A NaN result must be a quiet NaN; which NaN does not matter.
Exits non-zero on the first mismatches.

usage: check_doubles.py --build <build/m0> [--pairs N] [--seed S]
"""
import argparse
import math
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from m0_emulator import BenchError, CortexM0, Image  # noqa: E402

OPERATIONS = {
    "__aeabi_dadd": lambda a, b: a + b,
    "__aeabi_dsub": lambda a, b: a - b,
    "__aeabi_drsub": lambda a, b: b - a,
    "__aeabi_dmul": lambda a, b: a * b,
    "__aeabi_ddiv": lambda a, b: a / b if b != 0 else ieee_divide_by_zero(a, b),
}
QUIET_BIT = 1 << 51


def ieee_divide_by_zero(a, b):
    """a / +-0 as IEEE 754 defines it (Python raises instead)."""
    if math.isnan(a) or a == 0:
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def value(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def bits_of(number):
    return struct.unpack("<Q", struct.pack("<d", number))[0]


def operand(generator, kind):
    sign = generator.getrandbits(1) << 63
    fraction = generator.getrandbits(52)
    if kind == "bits":
        return generator.getrandbits(64)
    if kind == "near one":
        exponent = 1023 + generator.randint(-40, 40)
    elif kind == "range ends":
        exponent = generator.choice([0, 1, 2, 3, 50, 60, 64, 65, 0x7FC, 0x7FD, 0x7FE, 0x7FF])
    elif kind == "sparse":
        exponent = generator.randint(0, 0x7FF)
        fraction = 0
        for _ in range(generator.randint(0, 3)):
            fraction |= 1 << generator.randint(0, 51)
    else:  # "dense": all fraction bits but one or two
        exponent = 1023 + generator.randint(-8, 8)
        fraction = (1 << 52) - 1
        for _ in range(generator.randint(0, 2)):
            fraction ^= 1 << generator.randint(0, 51)
    return sign | (exponent << 52) | fraction


KINDS = ["bits", "near one", "range ends", "sparse", "dense"]


def pairs(count, seed):
    generator = random.Random(seed)
    special = [0, 1 << 63, 0x7FF << 52, 0xFFF << 52, 0x7FF8 << 48, 1, 0x000FFFFFFFFFFFFF, 0x0010000000000000,
               0x7FEFFFFFFFFFFFFF, 0x3FF0000000000000, 0xBFF0000000000000]
    for a in special:
        for b in special:
            yield a, b
    for index in range(count):
        a = operand(generator, KINDS[index % len(KINDS)])
        b = operand(generator, KINDS[(index // len(KINDS)) % len(KINDS)])
        if index % 7 == 0:  # the same exponent, or one apart: cancellation
            b = (b & ~(0x7FF << 52)) | ((((a >> 52) & 0x7FF) + generator.randint(-1, 1)) & 0x7FF) << 52
        yield a, b


def agrees(result, expected):
    if math.isnan(value(expected)):
        return math.isnan(value(result)) and (result & QUIET_BIT) != 0
    return result == expected


def main():
    parser = argparse.ArgumentParser(description="Checks the image's double arithmetic against the host's")
    parser.add_argument("--build", required=True, help="the m0 build directory (build/m0)")
    parser.add_argument("--pairs", type=int, default=20000, help="random operand pairs per operation")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    try:
        cpu = CortexM0(Image(os.path.join(args.build, "target", "m0", "zy_m0.elf")), {}, count_cycles=False)
        failures = 0
        checked = 0
        for a, b in pairs(args.pairs, args.seed):
            for name, operation in OPERATIONS.items():
                cpu.call(name, a & 0xFFFFFFFF, a >> 32, b & 0xFFFFFFFF, b >> 32)
                result = cpu.registers64()
                expected = bits_of(operation(value(a), value(b)))
                checked += 1
                if not agrees(result, expected):
                    failures += 1
                    if failures <= 10:
                        print(f"{name}({a:016x}, {b:016x}) = {result:016x}, IEEE 754 gives {expected:016x}")
        if failures:
            sys.exit(f"check_doubles: {failures} of {checked} results differ")
        print(f"check_doubles: {checked} results of __aeabi_dadd, dsub, drsub and dmul equal IEEE 754's")
    except (BenchError, OSError) as error:
        sys.exit(f"check_doubles: {error}")


if __name__ == "__main__":
    main()
