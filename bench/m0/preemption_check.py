#!/usr/bin/python3
"""The tick interrupt against the main loop's pin writes, on the built images.

The tick's frame start drives the twelve servo pins high. The main loop writes
pins of the same ports: the BLE callback's LED_B write on a connection (LED_B
shares its port with three servo pins) and the relax command's twelve servo
writes. For every instruction boundary of those calls, this check runs the call
with the tick taken at that boundary and compares the pins afterwards with
what the writes mean: the main loop's writes done before the tick, then the
tick's, then the main loop's remaining writes, each pin write changing only
its own pin. No pin update may be lost.

With the firmware image's set/clear stores every boundary gives the expected
pins. With the read-modify-write form (the baselines image) a tick taken
between a write's read of the port and its write-back is undone: the check
expects to find such a boundary there, since that is the fault the set/clear
form prevents.

usage: preemption_check.py --build <build/m0> [--source <repository>]
"""
import argparse
import os
import sys
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from m0_emulator import (GPIO_OUT_CLR, GPIO_OUT_SET, RETURN_PAGE, SCRATCH, BenchError, CortexM0,  # noqa: E402
                         Image, load_pin_map)
from unicorn import UC_HOOK_CODE  # noqa: E402
from unicorn import arm_const  # noqa: E402

SYSTICK_EXCEPTION = 15
EXCEPTION_FRAME = 32  # r0-r3, r12, lr, pc, xPSR, stacked on entry
FRAME_TICKS = 400
CONNECT_EVENT = 65  # the stack's connection event: the callback lights LED_B
SERVO_PINS = ["L1C", "L1F", "L1T", "L2C", "L2F", "L2T", "L3C", "L3F", "L3T", "L4C", "L4F", "L4T"]


@dataclass
class Scenario:
    name: str
    function: str
    arguments: tuple
    initial: dict  # pin -> level before the call


SCENARIOS = [
    Scenario("LED_B write in the BLE callback", "_Z13Stack_HandlermPv", (CONNECT_EVENT, SCRATCH[0]),
             {**{pin: 0 for pin in SERVO_PINS}, "LED_B": 1}),
    Scenario("relax command's servo writes", "_ZL9CMD_Relaxv", (),
             {**{pin: 1 for pin in SERVO_PINS}, "LED_B": 1}),
]


class Preemption:
    """One image with the tick about to start a frame, and the call under test."""

    def __init__(self, image, pin_map, scenario):
        self.image, self.pin_map, self.scenario = image, pin_map, scenario
        self.names = {location: name for name, location in pin_map.items()}

    def fresh(self):
        cpu = CortexM0(self.image, self.pin_map, count_cycles=False)
        for pin, level in self.scenario.initial.items():
            cpu.ports.set_level(cpu.uc, pin, level)
        cpu.write_u16("ServoTimer", FRAME_TICKS - 1)
        cpu.uc.reg_write(arm_const.UC_ARM_REG_SP, cpu._stack_top)
        return cpu

    def pins(self, cpu):
        return {pin: cpu.ports.level(pin) for pin in self.pin_map}

    def pin_writes(self, stores):
        """The pin writes that set/clear stores mean, in order: (pin, level)."""
        writes = []
        for port, register, value in stores:
            if register not in (GPIO_OUT_SET, GPIO_OUT_CLR):
                raise BenchError(f"{self.image.path}: a store to port {port} register {register:#x}, not set/clear")
            for pin in range(32):
                if value >> pin & 1:
                    writes.append((self.names[(port, pin)], int(register == GPIO_OUT_SET)))
        return writes

    def instructions(self):
        """How many instructions the call executes when nothing preempts it."""
        cpu, count = self.fresh(), [0]

        def on_code(uc, address, size, data):
            count[0] += 1
        cpu.uc.hook_add(UC_HOOK_CODE, on_code)
        cpu.call(self.scenario.function, *self.scenario.arguments)
        return count[0]

    def run(self, boundary):
        """The call with the tick taken after `boundary` instructions: (pins, stores before the tick)."""
        cpu = self.fresh()
        uc = cpu.uc
        registers = [arm_const.UC_ARM_REG_R0, arm_const.UC_ARM_REG_R1, arm_const.UC_ARM_REG_R2, arm_const.UC_ARM_REG_R3]
        for register, value in zip(registers, self.scenario.arguments):
            uc.reg_write(register, value)
        uc.reg_write(arm_const.UC_ARM_REG_SP, cpu._stack_top)
        uc.reg_write(arm_const.UC_ARM_REG_LR, RETURN_PAGE | 1)
        start = self.image.address(self.scenario.function) | 1
        if boundary:
            uc.emu_start(start, RETURN_PAGE, count=boundary)
            start = uc.reg_read(arm_const.UC_ARM_REG_PC) | 1
        before = len(cpu.ports.stores)
        self.tick(cpu)
        if start != RETURN_PAGE | 1:
            uc.emu_start(start, RETURN_PAGE, count=100_000)
        if uc.reg_read(arm_const.UC_ARM_REG_PC) != RETURN_PAGE:
            raise BenchError(f"{self.scenario.function} did not return after the tick at boundary {boundary}")
        return self.pins(cpu), before

    def tick(self, cpu):
        """The tick exception at the current instruction: the frame is stacked below the
        interrupted code's stack, the handler runs, the interrupted registers come back."""
        uc = cpu.uc
        context = uc.context_save()
        uc.reg_write(arm_const.UC_ARM_REG_SP, uc.reg_read(arm_const.UC_ARM_REG_SP) - EXCEPTION_FRAME)
        uc.reg_write(arm_const.UC_ARM_REG_LR, RETURN_PAGE | 1)
        uc.emu_start(cpu.vector(SYSTICK_EXCEPTION) | 1, RETURN_PAGE, count=100_000)
        uc.context_restore(context)


def expected(initial, main_writes, tick_writes, done_before_tick):
    pins = dict(initial)
    for pin, level in main_writes[:done_before_tick] + tick_writes + main_writes[done_before_tick:]:
        pins[pin] = level
    return pins


def meanings(reference, pin_map, scenario):
    """The main call's and the tick's pin writes, from the set/clear image run alone."""
    check = Preemption(reference, pin_map, scenario)
    cpu = check.fresh()
    cpu.call(scenario.function, *scenario.arguments)
    main_writes = check.pin_writes(cpu.ports.stores)
    cpu = check.fresh()
    check.tick(cpu)
    return main_writes, check.pin_writes(cpu.ports.stores)


def lost_updates(image, pin_map, scenario, main_writes, tick_writes):
    """Boundaries at which the pins differ from the writes' meaning: [(boundary, pins that differ)]."""
    check = Preemption(image, pin_map, scenario)
    initial = {pin: scenario.initial.get(pin, 0) for pin in pin_map}
    found = []
    for boundary in range(check.instructions() + 1):
        pins, done = check.run(boundary)
        # A read-modify-write image makes one store per write, as the set/clear one does.
        want = expected(initial, main_writes, tick_writes, done)
        wrong = sorted(pin for pin in pin_map if pins[pin] != want[pin])
        if wrong:
            found.append((boundary, wrong))
    return check.instructions(), found


def main():
    parser = argparse.ArgumentParser(description="The tick against the main loop's pin writes")
    parser.add_argument("--build", required=True, help="the m0 build directory (build/m0)")
    parser.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."),
                        help="the repository (for the pin map)")
    args = parser.parse_args()
    try:
        pin_map = load_pin_map(os.path.join(args.source, "firmware", "platform", "pin_map.h"))
        atomic = Image(os.path.join(args.build, "target", "m0", "zy_m0.elf"))
        rmw = Image(os.path.join(args.build, "bench", "m0", "zy_m0_baselines.elf"))
        failures = []
        for scenario in SCENARIOS:
            main_writes, tick_writes = meanings(atomic, pin_map, scenario)
            for label, image, must_lose in (("set/clear", atomic, False), ("read-modify-write", rmw, True)):
                count, lost = lost_updates(image, pin_map, scenario, main_writes, tick_writes)
                verdict = f"{len(lost)} of {count + 1} boundaries lose a pin update"
                if lost:
                    boundary, pins = lost[0]
                    verdict += f" (first: boundary {boundary}, {', '.join(pins)})"
                print(f"{scenario.name}, {label} pin writes: {verdict}")
                if bool(lost) != must_lose:
                    failures.append(f"{scenario.name}, {label}: "
                                    + ("a tick undid a pin write" if lost else "no boundary loses an update"))
        if failures:
            sys.exit("preemption_check: " + "; ".join(failures))
    except BenchError as error:
        sys.exit(f"preemption_check: {error}")


if __name__ == "__main__":
    main()
