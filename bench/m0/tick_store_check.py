#!/usr/bin/python3
"""The chip image's port stores against the host build's pin writes, tick by tick.

Builds the firmware's own sources for the host, on the unit tests' platform
that records every pin write (tests/firmware/fake_platform.cpp), and runs the tick there and on the chip
image (zy_m0.elf, in unicorn) over six 400-tick frames of a walk: the image's
walking sequence runs one pass before each tick, a step at each mid-frame and a
slew step on every pass, so that the pulses move inside the window while it
runs, and the host build's tick sees the same positions. Each pin write is one
store of the pin's mask to its port's OUT_SET (1) or OUT_CLR (0): on every tick
the image's stores to the port block must be those, in order. With --against,
a second image's stores must equal the first's as well.

usage: tick_store_check.py --build <build/m0> [--source <repository>] [--against OTHER.elf]
"""
import argparse
import ctypes
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from m0_emulator import GPIO_OUT_CLR, GPIO_OUT_SET, BenchError, CortexM0, Image, load_pin_map  # noqa: E402

SYSTICK_EXCEPTION = 15
FRAME_TICKS = 400
FRAMES = 6
STEP_TICK = 200  # a walking step mid-frame, outside the pulse window
WINDOW = range(20, 41)
FIRMWARE_SOURCES = ["main.cpp", "functions.cpp", "ik.cpp", "platform/ble_config.cpp"]


class HostFirmware:
    """The firmware built for the host on the unit tests' recording platform, loaded with ctypes."""

    def __init__(self, source, directory):
        firmware = os.path.join(source, "firmware")
        fakes = os.path.join(source, "tests", "firmware")
        compiler = os.environ.get("CXX", "c++")
        objects = []
        # The firmware as the host build compiles it (C++17); the recording platform is the tests' (C++20).
        units = [(os.path.join(firmware, name), "c++17") for name in FIRMWARE_SOURCES] + [
            (os.path.join(fakes, "fake_platform.cpp"), "c++20"),
            (os.path.join(os.path.dirname(os.path.abspath(__file__)), "host_pin_writes.cpp"), "c++20")]
        for number, (unit, standard) in enumerate(units):
            objects.append(os.path.join(directory, f"{number}.o"))
            self.compile([compiler, f"-std={standard}", "-fPIC", "-O1", "-Dmain=zy_firmware_main", "-I", firmware,
                          "-I", fakes, "-I", source, "-c", unit, "-o", objects[-1]])
        library = os.path.join(directory, "zy_host_firmware.so")
        self.compile([compiler, "-shared", *objects, "-o", library, "-lm"])
        self.library = ctypes.CDLL(library)
        self.tick_handler = self.library._Z18Timer1_Int_Handlerv
        self.positions = (ctypes.c_uint8 * 12).in_dll(self.library, "Servo_Position")
        self.servo_timer = ctypes.c_uint16.in_dll(self.library, "ServoTimer")
        for name in ("zy_pin_write_count", "zy_pin_write_pin", "zy_pin_write_value"):
            getattr(self.library, name).restype = ctypes.c_size_t
            getattr(self.library, name).argtypes = [] if name == "zy_pin_write_count" else [ctypes.c_size_t]

    @staticmethod
    def compile(command):
        built = subprocess.run(command, capture_output=True, text=True, check=False)
        if built.returncode != 0:
            raise BenchError(f"building the host firmware failed: {' '.join(command)}\n{built.stderr}")

    def tick(self):
        """One tick: the pin writes it made, as (PinId, value)."""
        self.library.zy_forget_pin_writes()
        self.tick_handler()
        return [(self.library.zy_pin_write_pin(i), self.library.zy_pin_write_value(i))
                for i in range(self.library.zy_pin_write_count())]


class ChipFirmware:
    def __init__(self, path, pin_map):
        self.cpu = CortexM0(Image(path), pin_map, count_cycles=False)
        self.path = path
        self.handler = self.cpu.vector(SYSTICK_EXCEPTION)

    def tick(self):
        """One tick from the SysTick vector: its stores to the port block."""
        before = len(self.cpu.ports.stores)
        self.cpu.call(self.handler)
        return self.cpu.ports.stores[before:]


def check(build, source, against):
    pin_map = load_pin_map(os.path.join(source, "firmware", "platform", "pin_map.h"))
    pins = list(pin_map.values())  # (port, pin), indexed by PinId
    chip = ChipFirmware(os.path.join(build, "target", "m0", "zy_m0.elf"), pin_map)
    other = ChipFirmware(against, pin_map) if against else None
    with tempfile.TemporaryDirectory() as directory:
        host = HostFirmware(source, directory)
        host.servo_timer.value = FRAME_TICKS - 1
        for image in filter(None, (chip, other)):
            image.cpu.write_u16("ServoTimer", FRAME_TICKS - 1)
        stores = window_stores = 0
        tables = set()
        for tick in range(FRAMES * FRAME_TICKS):
            if tick % FRAME_TICKS == STEP_TICK:
                chip.cpu.write_u16("Control_Timer", 10_000)  # this pass ends the step period
            chip.cpu.write_u16("Servo_Timer", 100)  # and this one the slew period
            chip.cpu.call("_Z5Demo4v")
            positions = chip.cpu.read("Servo_Position")
            tables.add(positions)
            ctypes.memmove(host.positions, positions, len(positions))
            if other:
                other.cpu.write("Servo_Position", positions)
            expected = [(pins[pin][0], GPIO_OUT_SET if value else GPIO_OUT_CLR, 1 << pins[pin][1])
                        for pin, value in host.tick()]
            got = chip.tick()
            if got != expected:
                raise BenchError(f"tick {tick}: {chip.path} stores {got}, the host build's pin writes mean {expected}")
            if other and other.tick() != got:
                raise BenchError(f"tick {tick}: {other.path} stores differ from {chip.path}'s")
            if chip.cpu.read_u16("ServoTimer") != host.servo_timer.value:
                raise BenchError(f"tick {tick}: ServoTimer {chip.cpu.read_u16('ServoTimer')} on the chip, "
                                 f"{host.servo_timer.value} on the host")
            stores += len(got)
            window_stores += len(got) * (tick % FRAME_TICKS in WINDOW)
    print(f"{FRAMES * FRAME_TICKS} ticks of a walk ({len(tables)} position tables): {stores} port stores"
          f" ({window_stores} on window ticks), each tick's equal in order and value to the host build's pin writes"
          + (f" and to {against}'s stores" if against else ""))


def main():
    parser = argparse.ArgumentParser(description="The chip image's port stores against the host build's pin writes")
    parser.add_argument("--build", required=True, help="the m0 build directory (build/m0)")
    parser.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."),
                        help="the repository")
    parser.add_argument("--against", help="another image whose stores must be the same")
    args = parser.parse_args()
    try:
        check(args.build, args.source, args.against)
    except (BenchError, OSError) as error:
        sys.exit(f"tick_store_check: {error}")


if __name__ == "__main__":
    main()
