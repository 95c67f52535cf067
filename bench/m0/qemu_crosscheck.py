#!/usr/bin/python3
"""Cross-checks the cycle bench's instruction counts with QEMU's Cortex-M0 model.

Runs zy_m0_qemu_probe.elf (the firmware image with its stack below 16 KB and a
BLE stand-in that never comes up, so the leg lifts run IK_Calc) on QEMU's
micro:bit board, one instruction per translation block with every executed
block traced (-singlestep -d exec,nochain) and a deterministic clock (-icount),
and counts from the trace:
  - the instructions of each tick interrupt, from the SysTick vector to the
    return into the interrupted code, from reset until IK_Calc first runs
    (about two frames; after it the slew steps move the servos);
  - the instructions of the first IK_Calc call (the first leg-lift step,
    10,001 main-loop passes after start), ticks that interrupt it left out.
The same image then runs in unicorn through the bench's emulator: the ticks
from the same start state and IK_Calc on the same step. The counts must be
equal. QEMU is not part of CI; run this by hand after changing the emulator:

  bench/m0/qemu_crosscheck.py --build build/m0

(needs qemu-system-arm; Debian's QEMU 7.2 traces about half a million
instructions a second here, so the run takes some seconds.)
"""
import argparse
import os
import re
import subprocess
import sys

from capstone import CS_ARCH_ARM, CS_MODE_MCLASS, CS_MODE_THUMB, Cs
from capstone import arm as cs_arm

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from m0_emulator import BenchError, CortexM0, Image, load_pin_map  # noqa: E402

TRACE = re.compile(r"^Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/")
REWOUND = re.compile(r"^cpu_io_recompile: rewound execution of TB to ([0-9a-f]+)")
TICK_FUNCTIONS = ["_Z18Timer1_Int_Handlerv", "_ZL14Servo_WriteAllh", "_Z11ServoHandlev"]
IK_CALC = "_Z7IK_Calcv"
FRAME_TICKS = 400


def ranges(image, names):
    return [(image.address(name), image.address(name) + image.size(name)) for name in names if image.has(name)]


def inside(pc, spans):
    return any(first <= pc < last for first, last in spans)


def ik_return_addresses(image, elf_path):
    """Addresses right after every BL to IK_Calc in the image's code."""
    from elftools.elf.elffile import ELFFile
    target = image.address(IK_CALC)
    disassembler = Cs(CS_ARCH_ARM, CS_MODE_THUMB | CS_MODE_MCLASS)
    disassembler.detail = True
    disassembler.skipdata = True  # literal pools sit between the functions
    returns = set()
    with open(elf_path, "rb") as stream:
        text = ELFFile(stream).get_section_by_name(".text")
        for insn in disassembler.disasm(text.data(), text["sh_addr"]):
            if insn.id == cs_arm.ARM_INS_BL and insn.operands and insn.operands[0].imm == target:
                returns.add(insn.address + insn.size)
    if not returns:
        raise BenchError(f"{elf_path}: no call to IK_Calc found")
    return returns


def qemu_counts(elf_path, image):
    """Instructions per tick (in order) and of the first IK_Calc call, from QEMU's trace."""
    tick_spans = ranges(image, TICK_FUNCTIONS)
    vector = image.address("_Z18Timer1_Int_Handlerv")  # the SysTick vector names it
    ik_entry = image.address(IK_CALC)
    ik_returns = ik_return_addresses(image, elf_path)
    command = ["qemu-system-arm", "-M", "microbit", "-kernel", elf_path, "-display", "none", "-serial", "null",
               "-monitor", "none", "-singlestep", "-icount", "shift=7", "-d", "exec,nochain", "-D", "/dev/stdout"]
    qemu = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1 << 20)
    ticks, tick, ik, in_ik = [], False, None, False
    ticks_before_ik = None
    last_pc, last_was_tick, last_was_ik = None, False, False
    interrupted = None  # (pc, counted in IK) of the last line before a tick
    try:
        for line in qemu.stdout:
            rewound = REWOUND.match(line)
            if rewound:
                # The block runs again from the same instruction: its first trace line does not count.
                if last_pc == int(rewound.group(1), 16):
                    if last_was_tick:
                        ticks[-1] -= 1
                    if last_was_ik:
                        ik -= 1
                continue
            match = TRACE.match(line)
            if not match:
                continue
            pc = int(match.group(1), 16)
            if pc == vector:
                if not tick:
                    interrupted = (last_pc, last_was_ik)
                ticks.append(0)
                tick = True
            elif tick and not inside(pc, tick_spans):
                tick = False
                # The instruction that the tick came before was traced, then left for
                # the exception; it runs, and is traced again, after the return.
                if interrupted and interrupted[0] == pc and interrupted[1]:
                    ik -= 1
            last_pc, last_was_tick, last_was_ik = pc, False, False
            if tick:
                ticks[-1] += 1
                last_was_tick = True
                continue
            if ik is None and pc == ik_entry:
                ik, in_ik = 0, True
                ticks_before_ik = len(ticks)
            elif in_ik and pc in ik_returns:
                in_ik = False
            if in_ik:
                ik += 1
                last_was_ik = True
            if ik is not None and not in_ik:
                break
    finally:
        qemu.kill()
        qemu.wait()
    if ik is None or in_ik:
        raise BenchError("QEMU's trace ended before IK_Calc returned")
    # From IK_Calc on, the slew steps move the servos and the ticks change.
    return ticks[:ticks_before_ik], ik


def unicorn_counts(image, pin_map, tick_count):
    """The same from the bench's emulator: ticks from the reset state, IK_Calc on the first leg-lift step."""
    cpu = CortexM0(image, pin_map)
    handler = cpu.vector(15)  # SysTick
    ticks = [cpu.call(handler).instructions for _ in range(tick_count)]
    cpu = CortexM0(image, pin_map)
    span = cpu.watch(IK_CALC)
    cpu.write_u16("Control_Timer", 10_000)
    cpu.call("_Z5Demo2v")
    if len(span.runs) != 1:
        raise BenchError("the first leg-lift step did not run IK_Calc once")
    return ticks, span.runs[0].instructions


def main():
    parser = argparse.ArgumentParser(description="Instruction counts of unicorn and QEMU side by side")
    parser.add_argument("--build", required=True, help="the m0 build directory (build/m0)")
    parser.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    args = parser.parse_args()
    try:
        elf_path = os.path.join(args.build, "bench", "m0", "zy_m0_qemu_probe.elf")
        image = Image(elf_path)
        pin_map = load_pin_map(os.path.join(args.source, "firmware", "platform", "pin_map.h"))
        qemu_ticks, qemu_ik = qemu_counts(elf_path, image)
        if len(qemu_ticks) <= FRAME_TICKS:
            raise BenchError(f"only {len(qemu_ticks)} ticks before IK_Calc: no frame start to compare")
        unicorn_ticks, unicorn_ik = unicorn_counts(image, pin_map, len(qemu_ticks))
    except (BenchError, OSError) as error:
        sys.exit(f"qemu_crosscheck: {error}")
    kinds = sorted(set(unicorn_ticks))
    print(f"instructions per tick over the {len(qemu_ticks)} ticks from reset to IK_Calc (distinct counts {kinds}):")
    differing = [index for index, (q, u) in enumerate(zip(qemu_ticks, unicorn_ticks)) if q != u]
    print(f"  QEMU {sum(qemu_ticks)}, unicorn {sum(unicorn_ticks)}, ticks that differ: {len(differing)}"
          f"{' (first at tick ' + str(differing[0] + 1) + ')' if differing else ''}")
    print(f"  frame start (tick {FRAME_TICKS}): QEMU {qemu_ticks[FRAME_TICKS - 1]}, "
          f"unicorn {unicorn_ticks[FRAME_TICKS - 1]}")
    print(f"IK_Calc on the first leg-lift step: QEMU {qemu_ik}, unicorn {unicorn_ik} instructions")
    if differing or qemu_ik != unicorn_ik:
        sys.exit("qemu_crosscheck: the instruction counts differ")
    print("the instruction counts agree")


if __name__ == "__main__":
    main()
