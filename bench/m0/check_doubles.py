#!/usr/bin/python3
"""Checks the image's double arithmetic, comparisons and conversions.

Runs zy_m0.elf's __aeabi_dadd, dsub, drsub, dmul and ddiv, its sqrt, the
comparisons __aeabi_dcmpeq, lt, le, gt, ge, un and the flag-setting cdcmple,
cdcmpeq and cdrcmple, and the conversions __aeabi_i2d and d2iz in unicorn on
operands of every kind (random bit patterns, values near one, near the ends of
the exponent range, subnormals, zeros, infinities, NaNs, significands with few
or almost all bits set, which make exact and halfway results, and squares and
their neighbours for the root) and compares each result with the host's
IEEE 754 arithmetic. A NaN result must be a quiet NaN; which NaN does not
matter. The flag-setting comparisons must keep r0..r3. Exits non-zero on
mismatches.

usage: check_doubles.py --build <build/m0> [--pairs N] [--seed S]
"""
import operator
import argparse
import math
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from m0_emulator import BenchError, CortexM0, Image  # noqa: E402
from unicorn import arm_const  # noqa: E402

OPERATIONS = {
    "__aeabi_dadd": lambda a, b: a + b,
    "__aeabi_dsub": lambda a, b: a - b,
    "__aeabi_drsub": lambda a, b: b - a,
    "__aeabi_dmul": lambda a, b: a * b,
    "__aeabi_ddiv": lambda a, b: a / b if b != 0 else ieee_divide_by_zero(a, b),
}
COMPARISONS = {
    "__aeabi_dcmpeq": operator.eq,
    "__aeabi_dcmplt": operator.lt,
    "__aeabi_dcmple": operator.le,
    "__aeabi_dcmpgt": operator.gt,
    "__aeabi_dcmpge": operator.ge,
    "__aeabi_dcmpun": lambda a, b: math.isnan(a) or math.isnan(b),
}
# The flag-setting forms: (Z, C) as an unsigned compare of a with b (b with a
# for cdrcmple) sets them, and C set, Z clear for unordered operands.
FLAG_COMPARISONS = {"__aeabi_cdcmple": False, "__aeabi_cdcmpeq": False, "__aeabi_cdrcmple": True}
QUIET_BIT = 1 << 51
INT_MAX = (1 << 31) - 1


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


def squares(count, seed):
    """Radicands: squares of short significands and their neighbours (exact
    roots and roots just beside a rounding boundary), then random bit patterns."""
    generator = random.Random(seed)
    special = [0, 1 << 63, 0x7FF << 52, 0xFFF << 52, 0x7FF8 << 48, 0x7FF0000000000001, 1, 0x000FFFFFFFFFFFFF,
               0x0010000000000000, 0x7FEFFFFFFFFFFFFF, 0x3FF0000000000000, 0x4010000000000000,
               0x3FF0000000000001, 0x400FFFFFFFFFFFFF, 0xBFF0000000000000, 0x8000000000000001]
    yield from special
    for index in range(count):
        if index % 2:
            yield generator.getrandbits(64) if index % 4 == 1 else operand(generator, KINDS[index % len(KINDS)])
            continue
        root = ((1023 + generator.randint(-500, 500)) << 52) | (generator.getrandbits(27) << 25)
        square = bits_of(value(root) * value(root))
        yield square + generator.choice([-1, 0, 0, 1])


def integers(count, seed):
    generator = random.Random(seed)
    yield from [0, 1, (1 << 32) - 1, INT_MAX, 1 << 31, (1 << 31) + 1, 1 << 30, 255]
    for index in range(count):
        yield generator.getrandbits(generator.choice([4, 8, 16, 31, 32])) & 0xFFFFFFFF


def truncated(number):
    """double to int as __aeabi_d2iz: toward zero, the sign's end beyond the range."""
    if math.isnan(number) or math.isinf(number) or not -(1 << 31) <= math.trunc(number) <= INT_MAX:
        return INT_MAX if not math.copysign(1.0, number) < 0 else 1 << 31
    return math.trunc(number) & 0xFFFFFFFF


def agrees(result, expected):
    if math.isnan(value(expected)):
        return math.isnan(value(result)) and (result & QUIET_BIT) != 0
    return result == expected


def main():
    parser = argparse.ArgumentParser(description="Checks the image's double arithmetic against the host's")
    parser.add_argument("--build", required=True, help="the m0 build directory (build/m0)")
    parser.add_argument("--pairs", type=int, default=20000,
                        help="random operand pairs (and radicands, integers) per routine")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    try:
        cpu = CortexM0(Image(os.path.join(args.build, "target", "m0", "zy_m0.elf")), {}, count_cycles=False)
        failures = 0
        checked = 0

        def check(what, result, expected, same):
            nonlocal failures, checked
            checked += 1
            if not same:
                failures += 1
                if failures <= 10:
                    print(f"{what} = {result:x}, IEEE 754 gives {expected:x}")

        for a, b in pairs(args.pairs, args.seed):
            words = (a & 0xFFFFFFFF, a >> 32, b & 0xFFFFFFFF, b >> 32)
            for name, operation in OPERATIONS.items():
                cpu.call(name, *words)
                result, expected = cpu.registers64(), bits_of(operation(value(a), value(b)))
                check(f"{name}({a:016x}, {b:016x})", result, expected, agrees(result, expected))
            for name, relation in COMPARISONS.items():
                cpu.call(name, *words)
                result, expected = cpu.uc.reg_read(arm_const.UC_ARM_REG_R0), int(relation(value(a), value(b)))
                check(f"{name}({a:016x}, {b:016x})", result, expected, result == expected)
            for name, swapped in FLAG_COMPARISONS.items():
                cpu.call(name, *words)
                flags = cpu.uc.reg_read(arm_const.UC_ARM_REG_XPSR)
                z, c = (flags >> 30) & 1, (flags >> 29) & 1
                x, y = (value(b), value(a)) if swapped else (value(a), value(b))
                unordered = math.isnan(x) or math.isnan(y)
                expected = (0, 1) if unordered else (int(x == y), int(x >= y))
                kept = tuple(cpu.uc.reg_read(register) for register in (
                    arm_const.UC_ARM_REG_R0, arm_const.UC_ARM_REG_R1, arm_const.UC_ARM_REG_R2,
                    arm_const.UC_ARM_REG_R3)) == words
                check(f"{name}({a:016x}, {b:016x}) Z, C, r0..r3 kept", z << 2 | c << 1 | kept,
                      expected[0] << 2 | expected[1] << 1 | 1, (z, c) == expected and kept)
            cpu.call("__aeabi_d2iz", *words[:2])
            result, expected = cpu.uc.reg_read(arm_const.UC_ARM_REG_R0), truncated(value(a))
            check(f"__aeabi_d2iz({a:016x})", result, expected, result == expected)
        for a in squares(args.pairs, args.seed):
            cpu.call("sqrt", a & 0xFFFFFFFF, a >> 32)
            result = cpu.registers64()
            expected = bits_of(math.sqrt(value(a))) if not value(a) < 0 else bits_of(math.nan)
            check(f"sqrt({a:016x})", result, expected, agrees(result, expected))
        for integer in integers(args.pairs, args.seed):
            cpu.call("__aeabi_i2d", integer)
            result = cpu.registers64()
            expected = bits_of(float(integer - (1 << 32) if integer >> 31 else integer))
            check(f"__aeabi_i2d({integer:08x})", result, expected, result == expected)
        if failures:
            sys.exit(f"check_doubles: {failures} of {checked} results differ")
        print(f"check_doubles: {checked} results of the double arithmetic (dadd, dsub, drsub, dmul, ddiv, sqrt),"
              " comparisons and conversions equal IEEE 754's")
    except (BenchError, OSError) as error:
        sys.exit(f"check_doubles: {error}")


if __name__ == "__main__":
    main()
