#!/usr/bin/python3
"""Cycle figures of the Cortex-M0 image: the tick interrupt and the kinematics.

Runs the built images in unicorn (see m0_emulator.py for the timing model):
zy_m0.elf, the firmware image, and zy_m0_baselines.elf, which carries the naive
pin write (one read-modify-write helper call per pin) and the plain-formula
kinematics IK_CalcPlain for side-by-side figures. Every figure is in cycles of
a Cortex-M0 at zero flash wait states. The bench checks what it measures (pin
levels after each tick, targets equal to the plain formulas) and fails if they
are wrong; it asserts no timing.

usage: m0_cycles.py --build <build/m0> [--source <repository>] [--random N] [--figures FILE]

--figures writes the exact figures of zy_m0.elf that the emulated core of the
virtual board is held against (tests/sim/core/bench_figures_test.cpp), as JSON.
"""
import argparse
import json
import math
import os
import random
import sys
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from m0_emulator import (INTERRUPT_ENTRY, INTERRUPT_RETURN, SCRATCH, BenchError, CortexM0,  # noqa: E402
                         Image, load_pin_map)

CORE_HZ = 48_000_000
TICK_HZ = 20_000
CYCLES_PER_TICK = CORE_HZ // TICK_HZ
FRAME_TICKS = 400
WINDOW_TICK = 30  # a tick inside the pulse window, 20..40
WINDOW_HELD = 40  # a position after WINDOW_TICK: its pin stays high on that tick

# Tick goals (worst, mean) in cycles at each flash wait-state setting.
TICK_GOALS = {0: (150, 60), 1: (155, 62)}
SYSTICK_EXCEPTION = 15
IK_GOAL = 120_000

# Cells [leg][joint] in the visiting order of the pulse generator, and their pins.
CELL_PINS = ["L3T", "L3C", "L3F", "L1F", "L1C", "L1T", "L4T", "L4C", "L4F", "L2T", "L2C", "L2F"]
SERVO_PINS = sorted(CELL_PINS)
STAND_POSE = [30, 40, 40] * 4

LEG_COUNT = 4
RANDOM_SEED = 2024
INITIAL_ROW = [8, 8, 0, 0, 0, 44, 0]
SEQUENCES = [("Demo1", "body sway", 8), ("Demo2", "leg lifts", 6),
             ("Demo4", "walking forwards", 10), ("Demo5", "walking backwards", 10)]
SEQUENCE_CYCLES = 3  # passes through each table: the walks reach their steady cycle in the second

FUNCTIONS = {"IK_Calc": "_Z7IK_Calcv", "Timer1_Int_Handler": "_Z18Timer1_Int_Handlerv"}
WS = "cycles (0 wait states)"


def goal(value, limit):
    return f"goal <= {limit:,}: {'met' if value <= limit else 'NOT met'}"


# ---- tick ----

class TickBench:
    """The tick interrupt of one image: SysTick vector, Timer1_Int_Handler, ServoHandle."""

    def __init__(self, image, pin_map, flash_wait_states):
        self.cpu = CortexM0(image, pin_map, flash_wait_states=flash_wait_states)
        self.handler = self.cpu.vector(SYSTICK_EXCEPTION)
        self.entry = INTERRUPT_ENTRY + flash_wait_states  # the vector is fetched from flash
        self.stack_bytes = 0

    def tick(self):
        """One tick from the vector, in cycles including interrupt entry and return."""
        run = self.cpu.call(self.handler)
        self.stack_bytes = max(self.stack_bytes, run.stack_bytes)
        return run.cycles + self.entry + INTERRUPT_RETURN

    def set_state(self, servo_timer, positions):
        self.cpu.write_u16("ServoTimer", servo_timer)
        self.cpu.write("Servo_Position", positions)

    def servo_levels(self):
        return {pin: self.cpu.ports.level(pin) for pin in SERVO_PINS}

    def expect(self, what, condition):
        if not condition:
            raise BenchError(f"{self.cpu.image.path}: {what}")

    def idle(self):
        self.set_state(100, STAND_POSE)
        return self.tick()

    def frame_start(self):
        self.set_state(FRAME_TICKS - 1, STAND_POSE)
        cycles = self.tick()
        self.expect("frame start leaves a servo pin low", all(self.servo_levels().values()))
        self.expect("frame start does not restart the count", self.cpu.read_u16("ServoTimer") == 0)
        return cycles

    def window(self, falling_cells):
        """A window tick on which the given cells reach their position."""
        positions = [WINDOW_TICK if cell in falling_cells else WINDOW_HELD for cell in range(12)]
        self.set_state(FRAME_TICKS - 1, positions)
        self.tick()  # frame start: every servo pin high
        self.set_state(WINDOW_TICK - 1, positions)
        cycles = self.tick()
        for cell, pin in enumerate(CELL_PINS):
            low = self.cpu.ports.level(pin) == 0
            self.expect(f"window tick: pin {pin} of cell {cell} is {'low' if low else 'high'}",
                        low == (cell in falling_cells))
        return cycles

    def frame(self, positions):
        """All ticks of one frame from its start: list of cycles; checks every pulse width."""
        self.set_state(FRAME_TICKS - 1, positions)
        ticks, fell = [], {}
        for tick in range(FRAME_TICKS):
            ticks.append(self.tick())
            for cell, pin in enumerate(CELL_PINS):
                if pin not in fell and self.cpu.ports.level(pin) == 0:
                    fell[pin] = tick
        for cell, pin in enumerate(CELL_PINS):
            self.expect(f"frame: pin {pin} high for {fell.get(pin)} ticks, position {positions[cell]}",
                        fell.get(pin) == positions[cell])
        return ticks


@dataclass
class TickFigures:
    idle: int
    frame_start: int
    window_0: int
    window_1_by_cell: list  # the window tick on which only that cell falls
    window_12: int
    frame: list  # each tick of a 400-tick frame in the stand pose
    stack_bytes: int

    @property
    def window_1(self):
        return max(self.window_1_by_cell)

    @property
    def frame_worst(self):
        return max(self.frame)

    @property
    def frame_mean(self):
        return sum(self.frame) / len(self.frame)

    @property
    def share(self):
        return self.frame_mean / CYCLES_PER_TICK

    def exact(self):
        """The figures in cycles, as the emulated core is held against them."""
        return dict(idle=self.idle, frame_start=self.frame_start, window_0=self.window_0,
                    window_1_by_cell=self.window_1_by_cell, window_12=self.window_12, frame=self.frame)


def measure_ticks(image, pin_map, flash_wait_states):
    bench = TickBench(image, pin_map, flash_wait_states)
    frame = bench.frame(STAND_POSE)
    figures = dict(idle=bench.idle(), frame_start=bench.frame_start(), window_0=bench.window(set()),
                   window_1_by_cell=[bench.window({cell}) for cell in range(12)],
                   window_12=bench.window(set(range(12))), frame=frame)
    return TickFigures(**figures, stack_bytes=bench.stack_bytes)


TICK_ROWS = [("idle tick", "idle"), ("frame start, 12 pins rise", "frame_start"),
             ("window tick, 0 pins fall", "window_0"), ("window tick, 1 pin falls (worst cell)", "window_1"),
             ("window tick, 12 pins fall", "window_12"), ("worst tick of a frame (stand pose)", "frame_worst")]


def print_ticks(firmware_image, naive_image, pin_map):
    """The tick's figures at each wait-state setting; returns the goals missed."""
    print("Tick interrupt at 20 kHz: SysTick vector -> Timer1_Int_Handler -> ServoHandle,")
    print(f"  interrupt entry {INTERRUPT_ENTRY} (+ wait states of the vector fetch) and return {INTERRUPT_RETURN}"
          " included;")
    print(f"  one tick is {CYCLES_PER_TICK} cycles at 48 MHz")
    missed, exact = [], {}
    for ws, (worst_goal, mean_goal) in TICK_GOALS.items():
        firmware, naive = measure_ticks(firmware_image, pin_map, ws), measure_ticks(naive_image, pin_map, ws)
        exact[str(ws)] = firmware.exact()
        unit = f"({ws} ws)"
        print(f"  {'':38}{'set/clear store':>18}{'naive read-modify-write':>26}")
        for label, name in TICK_ROWS:
            print(f"  {label:38}{getattr(firmware, name):>11} cycles{getattr(naive, name):>19} cycles  {unit}")
        print(f"  {'mean over a 400-tick frame':38}{firmware.frame_mean:>11.1f} cycles{naive.frame_mean:>19.1f} cycles"
              f"  {unit}")
        print(f"  {'CPU share at 20 kHz':38}{firmware.share:>17.2%}{naive.share:>26.2%}  {unit}")
        worst = max(firmware.frame_start, firmware.window_12, firmware.frame_worst)
        print(f"  firmware worst tick {worst} cycles {unit}, {goal(worst, worst_goal)};"
              f" mean {firmware.frame_mean:.1f} cycles {unit}, {goal(firmware.frame_mean, mean_goal)}")
        missed += [f"worst tick {worst} > {worst_goal} {unit}"] * (worst > worst_goal)
        missed += [f"mean tick {firmware.frame_mean:.1f} > {mean_goal} {unit}"] * (firmware.frame_mean > mean_goal)
        if ws == 0:
            print(f"  stack of the handler {firmware.stack_bytes} B, beside the 32 B exception frame")
        print()
    return missed, exact

# ---- kinematics ----

@dataclass
class IkCall:
    table: bytes   # Leg_Parameter, 4 x 7 signed bytes
    targets: bytes  # Servo_NewPosition, 4 x 3
    run: object


class IkBench:
    def __init__(self, firmware_image, baseline_image, pin_map):
        self.firmware_image, self.baseline_image, self.pin_map = firmware_image, baseline_image, pin_map
        self.firmware = CortexM0(firmware_image, pin_map)
        self.baseline = CortexM0(baseline_image, pin_map)
        self.step_pass_stack = 0
        self.initial_cycles = None  # IK_Calc on the initial table

    def routine_cycles(self, table, routines):
        """Mean cycles per call of each double routine inside IK_Calc (firmware image)
        and inside IK_CalcPlain (baselines image, libgcc's routines) on one table."""
        means = {}
        for cpu, call in ((self.firmware, lambda: self.firmware_call(table)), (self.baseline, lambda: self.plain_call(table))):
            spans = {routine: cpu.watch(routine) for routine in routines}
            call()
            cpu.stop_watching()
            for routine, span in spans.items():
                means.setdefault(routine, []).append(
                    (sum(run.cycles for run in span.runs) / len(span.runs), len(span.runs)) if span.runs else (0, 0))
        return means

    def sequence_calls(self, demo, steps):
        """IK_Calc as the sequence's own step passes call it, from the initial state."""
        cpu = CortexM0(self.firmware_image, self.pin_map)
        span = cpu.watch(FUNCTIONS["IK_Calc"])
        calls = []
        for _ in range(steps * SEQUENCE_CYCLES):
            cpu.write_u16("Control_Timer", 10_000)  # this pass ends the step period
            before = len(span.runs)
            pass_run = cpu.call(f"_Z5{demo}v")
            self.step_pass_stack = max(self.step_pass_stack, pass_run.stack_bytes)
            if len(span.runs) != before + 1:
                raise BenchError(f"{demo}: a step pass ran IK_Calc {len(span.runs) - before} times")
            calls.append(IkCall(cpu.read("Leg_Parameter"), cpu.read("Servo_NewPosition"), span.runs[-1]))
        return calls

    def firmware_call(self, table):
        self.firmware.write("Leg_Parameter", table)
        run = self.firmware.call(FUNCTIONS["IK_Calc"])
        return IkCall(bytes(table), self.firmware.read("Servo_NewPosition"), run)

    def plain_call(self, table):
        """IK_CalcPlain on the same table: its targets and cycles."""
        source, target = SCRATCH[0], SCRATCH[0] + 64
        self.baseline.uc.mem_write(source, bytes(table))
        run = self.baseline.call("IK_CalcPlain", source, target)
        return bytes(self.baseline.uc.mem_read(target, 12)), run


def signed(values):
    return bytes(value & 0xFF for value in values)


def in_reach(row):
    """Whether a leg row (Leg_Tilt 0, shifts 0) puts the foot in reach, with a margin."""
    a, b, lift, height = row[0], row[1], row[2], row[5]
    if a == 0 or b == 0:
        return False
    theta = math.atan(b / a)
    u, v, w = a - 7.644 * math.cos(theta), b - 7.644 * math.sin(theta), height - lift
    reach = math.sqrt(u * u + v * v + w * w)
    return 30.5 < reach < 63.5


def random_tables(count, seed=RANDOM_SEED):
    generator = random.Random(seed)
    tables = []
    while len(tables) < count:
        rows = []
        while len(rows) < LEG_COUNT:
            row = [generator.randint(-40, 40), generator.randint(-40, 40), generator.randint(-15, 25), 0, 0, 44, 0]
            if in_reach(row):
                rows.append(row)
        tables.append(signed(value for row in rows for value in row))
    return tables


def summary(runs):
    cycles = [run.cycles for run in runs]
    return min(cycles), sum(cycles) / len(cycles), max(cycles)


def print_kinematics(bench, random_count):
    print(f"IK_Calc, all four legs, {WS}, fast multiplier;")
    print("  plain: IK_CalcPlain, every formula as written, on newlib's libm and libgcc's double routines;")
    print("  small mult.: the same run with a 32-cycle multiplier")
    print(f"  {'inputs':38}{'calls':>6}{'min':>10}{'mean':>10}{'max':>10}{'plain max':>12}{'small mult. max':>17}")
    worst_sequence, mismatches = 0, []

    def row(label, calls):
        nonlocal mismatches
        plain_runs = []
        for call in calls:
            targets, plain_run = bench.plain_call(call.table)
            plain_runs.append(plain_run)
            if targets != call.targets:
                mismatches.append((label, call.table.hex(), call.targets.hex(), targets.hex()))
        low, mean, high = summary([call.run for call in calls])
        small = max(call.run.cycles_small_multiplier for call in calls)
        print(f"  {label:38}{len(calls):>6}{low:>10,}{mean:>10,.0f}{high:>10,}{summary(plain_runs)[2]:>12,}"
              f"{small:>17,}  (0 ws)")
        return high

    for demo, what, steps in SEQUENCES:
        worst_sequence = max(worst_sequence, row(f"{demo} {what}, step passes", bench.sequence_calls(demo, steps)))
    row(f"random in-reach tables (seed {RANDOM_SEED})", [bench.firmware_call(table) for table in random_tables(random_count)])
    initial = bench.firmware_call(signed(INITIAL_ROW * LEG_COUNT))
    bench.initial_cycles = initial.run.cycles
    print(f"  initial table: {initial.run.cycles:,} cycles (0 ws), {initial.run.instructions:,} instructions")
    print(f"  stack of a sequence step pass (Demo -> IK_Calc -> libm) {bench.step_pass_stack} B")
    print(f"  worst on the sequences' inputs {worst_sequence:,} cycles = {worst_sequence / CORE_HZ * 1e3:.2f} ms"
          f" at 48 MHz (0 ws), {goal(worst_sequence, IK_GOAL)}")
    if mismatches:
        for label, table, ours, plain in mismatches[:5]:
            print(f"  MISMATCH {label}: table {table}: IK_Calc {ours}, plain {plain}")
        raise BenchError(f"IK_Calc differs from the plain formulas on {len(mismatches)} inputs")
    print("  targets of IK_Calc equal the plain formulas' on every input above")
    print()
    print_routines(bench)


# The image's double routines that IK_Calc and libm call, beside the toolchain's
# (libgcc's; newlib's digit-a-step square root, which acos and asin call too).
DOUBLE_ROUTINES = ["__aeabi_dmul", "__aeabi_dadd", "__aeabi_dsub", "__aeabi_ddiv", "__ieee754_sqrt",
                   "__aeabi_dcmpun", "__aeabi_dcmpge", "__aeabi_dcmple", "__aeabi_dcmpgt", "__aeabi_dcmplt",
                   "__aeabi_dcmpeq", "__aeabi_i2d", "__aeabi_d2iz"]


def print_routines(bench):
    table = signed([8, 8, 0, 0, -3, 44, 0] * LEG_COUNT)  # a body sway step: four different legs
    means = bench.routine_cycles(table, DOUBLE_ROUTINES)
    print(f"Double routines as IK_Calc calls them (body sway step, libm's calls included), mean {WS}")
    print(f"  {'routine':16}{'this image':>12}{'calls':>7}{'toolchain':>11}{'calls':>7}")
    for routine in DOUBLE_ROUTINES:
        (ours, our_calls), (theirs, their_calls) = means[routine]
        if our_calls or their_calls:
            print(f"  {routine:16}{ours:>12.0f}{our_calls:>7}{theirs:>11.0f}{their_calls:>7}  (0 ws)")
    print()


def main():
    parser = argparse.ArgumentParser(description="Cycle figures of the Cortex-M0 image")
    parser.add_argument("--build", required=True, help="the m0 build directory (build/m0)")
    parser.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."),
                        help="the repository (for the pin map)")
    parser.add_argument("--random", type=int, default=40, help="random in-reach tables for IK_Calc")
    parser.add_argument("--figures", help="write zy_m0.elf's exact figures here (JSON)")
    args = parser.parse_args()
    try:
        pin_map = load_pin_map(os.path.join(args.source, "firmware", "platform", "pin_map.h"))
        firmware = Image(os.path.join(args.build, "target", "m0", "zy_m0.elf"))
        baseline = Image(os.path.join(args.build, "bench", "m0", "zy_m0_baselines.elf"))
        print("Cortex-M0 at 48 MHz; ticks at 0 and 1 flash wait state, the kinematics at 0\n")
        missed, tick_figures = print_ticks(firmware, baseline, pin_map)
        kinematics = IkBench(firmware, baseline, pin_map)
        print_kinematics(kinematics, args.random)
        if args.figures:
            with open(args.figures, "w", encoding="utf-8") as out:
                inputs = dict(frame_ticks=FRAME_TICKS, stand_pose=STAND_POSE, window_tick=WINDOW_TICK,
                              window_held=WINDOW_HELD, initial_row=INITIAL_ROW)
                json.dump({"inputs": inputs, "ticks": tick_figures, "ik_calc_initial_table": kinematics.initial_cycles},
                          out, indent=1)
    except (BenchError, OSError) as error:
        sys.exit(f"m0_cycles: {error}")
    # A missed goal is a figure to report, not a broken image.
    print(f"tick goals: {'; '.join(missed) + ' (NOT met)' if missed else 'all met'}")


if __name__ == "__main__":
    main()
