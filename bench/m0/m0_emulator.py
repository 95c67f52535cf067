"""A Cortex-M0 that runs functions of a built image and counts their cycles.

unicorn executes the instructions; capstone decodes each translated block once
and prices it with the Cortex-M0's instruction timings at zero flash wait states
from m0_timing.tsv beside this file, the table that the virtual board's
emulated core is built with too (ARM Cortex-M0 technical reference manual, fast
multiplier): ALU, MOVS, MULS 1; LDR/STR 2; LDM/STM, PUSH, POP 1 + N; POP with
PC 4 + N; B and a taken conditional branch 3 (1 not taken); BL 4; BX, BLX, a
write to PC 3; MRS, MSR, barriers 4.

Flash wait states, when asked for (0 or 1 at 48 MHz), stall every access to
flash: each 32-bit word of code that a translated block fetches from flash,
each data load from flash (literal pools, constant tables) and the vector
fetch of an interrupt's entry pay that many cycles more. Code and data in RAM
pay none. An interrupt adds its entry (16 cycles: stacking and vector fetch)
and its return (16 cycles: unstacking) to what the handler itself executes;
the figures that include them say so.
"""
import os
import re
from dataclasses import dataclass, field

from capstone import CS_ARCH_ARM, CS_MODE_MCLASS, CS_MODE_THUMB, Cs
from capstone import arm as cs_arm
from elftools.elf.elffile import ELFFile
from unicorn import UC_ARCH_ARM, UC_HOOK_BLOCK, UC_HOOK_MEM_READ, UC_HOOK_MEM_WRITE, UC_MODE_MCLASS, UC_MODE_THUMB, Uc, UcError
from unicorn import arm_const



def load_timing(path=os.path.join(os.path.dirname(os.path.abspath(__file__)), "m0_timing.tsv")):
    """{instruction class: cycles} from the shared timing table."""
    timing = {}
    with open(path, encoding="utf-8") as table:
        for line in table:
            if line.strip() and not line.startswith("#"):
                name, cycles, _ = line.rstrip("\n").split("\t", 2)
                timing[name] = int(cycles)
    return timing


TIMING = load_timing()
INTERRUPT_ENTRY = TIMING["exception_entry"]
INTERRUPT_RETURN = TIMING["exception_return"]
SMALL_MULTIPLIER_EXTRA = TIMING["small_multiplier_extra"]  # MULS takes 32 cycles with the small multiplier

FLASH = (0x00000000, 256 * 1024)
RAM = (0x20000000, 32 * 1024)
SCRATCH = (0x20100000, 0x1000)   # bench-owned buffers, outside the part's RAM
RETURN_PAGE = 0x30000000          # mapped, never holds code: a call returns here
PERIPHERALS = [(0x40040000, 0x1000), (0xE000E000, 0x1000)]  # port block; core registers

GPIO_BASE = 0x40040000
GPIO_PORT_STRIDE = 0x100
GPIO_OUT, GPIO_OUT_SET, GPIO_OUT_CLR = 0x0, 0x4, 0x8


class BenchError(Exception):
    """A run that did not go as the bench expects."""


STACK_PATTERN = 0xA5
STACK_PROBE = 4096  # bytes below the stack top that a call's depth is measured in


@dataclass
class Run:
    """What one call executed."""
    cycles: int = 0
    instructions: int = 0
    multiplies: int = 0
    stack_bytes: int = 0  # deepest stack use of the call

    @property
    def cycles_small_multiplier(self):
        return self.cycles + SMALL_MULTIPLIER_EXTRA * self.multiplies


@dataclass
class Block:
    cycles: int            # fixed cost of every instruction, a final conditional branch as not taken
    instructions: int
    multiplies: int
    fall_through: int = 0  # address after a final conditional branch; 0 if the block ends otherwise
    flash_words: int = 0   # 32-bit words of code fetched from flash


@dataclass
class Span:
    """Cycles spent inside one function, entry to return, during a call."""
    entry: int
    runs: list = field(default_factory=list)
    _return: int = None
    _run: Run = None


def load_pin_map(header_path):
    """{pin name: (port, pin)} from the board's pin map header."""
    with open(header_path, encoding="utf-8") as header:
        text = header.read()
    pins = {name: (int(port), int(pin))
            for name, port, pin in re.findall(r'\{"(\w+)",\s*(\d+),\s*(\d+)\}', text)}
    if len(pins) != 13:
        raise BenchError(f"{header_path}: expected 13 pins in kPinMap, found {len(pins)}")
    return pins


class Ports:
    """Output levels of the port block, kept from the writes that reach it."""

    def __init__(self, pin_map):
        self.pin_map = pin_map
        self.levels = {}
        self.writes = 0
        self.stores = []  # (port, register offset, value) of every write to a level register

    def level(self, name):
        port, pin = self.pin_map[name]
        return (self.levels.get(port, 0) >> pin) & 1

    def on_write(self, uc, address, value):
        port, register = divmod(address - GPIO_BASE, GPIO_PORT_STRIDE)
        old = self.levels.get(port, 0)
        if register == GPIO_OUT:
            new = value
        elif register == GPIO_OUT_SET:
            new = old | value
        elif register == GPIO_OUT_CLR:
            new = old & ~value
        else:
            return
        self.writes += 1
        self.stores.append((port, register, value))
        self._set_port(uc, port, new)

    def set_level(self, uc, name, level):
        port, pin = self.pin_map[name]
        old = self.levels.get(port, 0)
        self._set_port(uc, port, old | (1 << pin) if level else old & ~(1 << pin))

    def _set_port(self, uc, port, levels):
        self.levels[port] = levels & 0xFFFFFFFF
        # Reads of OUT see the level that set and clear writes produced.
        uc.mem_write(GPIO_BASE + port * GPIO_PORT_STRIDE + GPIO_OUT, self.levels[port].to_bytes(4, "little"))


class Image:
    """Symbols and loadable segments of an ELF image."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as stream:
            elf = ELFFile(stream)
            self.segments = [(segment["p_vaddr"], segment.data(), segment["p_memsz"])
                             for segment in elf.iter_segments() if segment["p_type"] == "PT_LOAD"]
            symtab = elf.get_section_by_name(".symtab")
            if symtab is None:
                raise BenchError(f"{path}: no symbol table")
            self.symbols = {}
            for symbol in symtab.iter_symbols():
                kind = symbol["st_info"]["type"]
                if symbol.name and kind in ("STT_FUNC", "STT_OBJECT"):
                    # Function addresses carry the Thumb bit; data addresses are exact.
                    address = symbol["st_value"] & ~1 if kind == "STT_FUNC" else symbol["st_value"]
                    self.symbols.setdefault(symbol.name, (address, symbol["st_size"]))

    def address(self, name):
        """Address of a symbol; functions without their Thumb bit."""
        if name not in self.symbols:
            raise BenchError(f"{self.path}: no symbol {name}")
        return self.symbols[name][0]

    def size(self, name):
        return self.symbols[name][1]

    def has(self, name):
        return name in self.symbols


class CortexM0:
    """One image loaded into a fresh Cortex-M0 with its memory map."""

    def __init__(self, image, pin_map, count_cycles=True, flash_wait_states=0):
        self.image = image
        self.count_cycles = count_cycles
        self.flash_wait_states = flash_wait_states
        self.uc = Uc(UC_ARCH_ARM, UC_MODE_THUMB | UC_MODE_MCLASS)
        self.uc.ctl_set_cpu_model(arm_const.UC_CPU_ARM_CORTEX_M0)
        for base, size in [FLASH, RAM, SCRATCH, (RETURN_PAGE, 0x1000)] + PERIPHERALS:
            self.uc.mem_map(base, size)
        for address, data, memory_size in image.segments:
            self.uc.mem_write(address, data + bytes(memory_size - len(data)))
        self.ports = Ports(pin_map)
        self.uc.hook_add(UC_HOOK_MEM_WRITE, self._on_write, begin=GPIO_BASE, end=GPIO_BASE + 0xFFF)
        if count_cycles:
            self.uc.hook_add(UC_HOOK_BLOCK, self._on_block)
            if flash_wait_states:
                self.uc.hook_add(UC_HOOK_MEM_READ, self._on_flash_read, begin=FLASH[0], end=FLASH[0] + FLASH[1] - 1)
        self.disassembler = Cs(CS_ARCH_ARM, CS_MODE_THUMB | CS_MODE_MCLASS)
        self.disassembler.detail = True
        self.blocks = {}
        self.spans = []
        self._run = None
        self._pending_branch = 0
        self._stack_top = RAM[0] + RAM[1]

    # ---- memory ----
    def read(self, name, size=None, offset=0):
        size = self.image.size(name) if size is None else size
        return bytes(self.uc.mem_read(self.image.address(name) + offset, size))

    def write(self, name, data, offset=0):
        self.uc.mem_write(self.image.address(name) + offset, bytes(data))

    def read_u16(self, name):
        return int.from_bytes(self.read(name, 2), "little")

    def write_u16(self, name, value):
        self.write(name, value.to_bytes(2, "little"))

    # ---- calls ----
    def vector(self, exception):
        """The handler address in the vector table's entry for `exception`, without its Thumb bit."""
        return int.from_bytes(self.uc.mem_read(4 * exception, 4), "little") & ~1

    def in_flash(self, address):
        return FLASH[0] <= address < FLASH[0] + FLASH[1]

    def call(self, function, *arguments):
        """Calls a function (by name or address) with up to four integer arguments; returns its Run."""
        if len(arguments) > 4:
            raise BenchError("at most four register arguments")
        registers = [arm_const.UC_ARM_REG_R0, arm_const.UC_ARM_REG_R1,
                     arm_const.UC_ARM_REG_R2, arm_const.UC_ARM_REG_R3]
        for register, value in zip(registers, arguments):
            self.uc.reg_write(register, value)
        self.uc.reg_write(arm_const.UC_ARM_REG_SP, self._stack_top)
        self.uc.reg_write(arm_const.UC_ARM_REG_LR, RETURN_PAGE | 1)
        self.uc.mem_write(self._stack_top - STACK_PROBE, bytes([STACK_PATTERN]) * STACK_PROBE)
        self._run = Run() if self.count_cycles else None
        self._pending_branch = 0
        start = function if isinstance(function, int) else self.image.address(function)
        try:
            self.uc.emu_start(start | 1, RETURN_PAGE, count=20_000_000)
        except UcError as error:
            pc = self.uc.reg_read(arm_const.UC_ARM_REG_PC)
            raise BenchError(f"{function} stopped at 0x{pc:08x}: {error}") from error
        pc = self.uc.reg_read(arm_const.UC_ARM_REG_PC)
        if pc != RETURN_PAGE:
            raise BenchError(f"{function} did not return (pc 0x{pc:08x})")
        run, self._run = self._run, None
        if run is not None:
            probe = bytes(self.uc.mem_read(self._stack_top - STACK_PROBE, STACK_PROBE))
            untouched = len(probe) - len(probe.lstrip(bytes([STACK_PATTERN])))
            run.stack_bytes = STACK_PROBE - untouched
        return run

    def registers64(self):
        """The 64-bit result of the last call, r1:r0."""
        return (self.uc.reg_read(arm_const.UC_ARM_REG_R1) << 32) | self.uc.reg_read(arm_const.UC_ARM_REG_R0)

    def watch(self, function):
        """Records a Run for every execution of `function` inside later calls."""
        span = Span(self.image.address(function))
        self.spans.append(span)
        return span

    def stop_watching(self):
        self.spans = []

    # ---- hooks ----
    def _on_write(self, uc, access, address, size, value, data):
        self.ports.on_write(uc, address, value)

    def _on_flash_read(self, uc, access, address, size, value, data):
        self._add_cycles(self.flash_wait_states)

    def _add_cycles(self, cycles):
        if self._run is None:
            return
        self._run.cycles += cycles
        for span in self.spans:
            if span._run is not None:
                span._run.cycles += cycles

    def _block(self, address, size):
        code = bytes(self.uc.mem_read(address, size))
        cycles = instructions = multiplies = 0
        fall_through = 0
        for insn in self.disassembler.disasm(code, address):
            instructions += 1
            cost, conditional = self._price(insn)
            cycles += cost
            multiplies += insn.id == cs_arm.ARM_INS_MUL
            fall_through = insn.address + insn.size if conditional else 0
        if instructions == 0:
            raise BenchError(f"no instruction decodes at 0x{address:08x}")
        flash_words = (address + size - 1) // 4 - address // 4 + 1 if self.in_flash(address) else 0
        return Block(cycles, instructions, multiplies, fall_through, flash_words)

    @staticmethod
    def _price(insn):
        """Cycles of an instruction (a conditional branch as not taken) and whether it is one."""
        ident = insn.id
        if ident == cs_arm.ARM_INS_B:
            conditional = insn.cc not in (cs_arm.ARM_CC_AL, cs_arm.ARM_CC_INVALID)
            return (TIMING["branch_not_taken"], True) if conditional else (TIMING["branch"], False)
        if ident == cs_arm.ARM_INS_BL:
            return TIMING["branch_link"], False
        if ident in (cs_arm.ARM_INS_BX, cs_arm.ARM_INS_BLX):
            return TIMING["branch_exchange"], False
        if ident == cs_arm.ARM_INS_POP:
            count = len(insn.operands)
            writes_pc = any(op.reg == cs_arm.ARM_REG_PC for op in insn.operands)
            return (TIMING["pop_pc"] if writes_pc else TIMING["multiple"]) + count, False
        if ident in (cs_arm.ARM_INS_PUSH,):
            return TIMING["multiple"] + len(insn.operands), False
        if ident in (cs_arm.ARM_INS_LDM, cs_arm.ARM_INS_STM):
            return TIMING["multiple"] + len(insn.operands) - 1, False  # first operand is the base register
        if insn.mnemonic.startswith(("ldr", "str")):
            return TIMING["load_store"], False
        if ident in (cs_arm.ARM_INS_MRS, cs_arm.ARM_INS_MSR, cs_arm.ARM_INS_DSB,
                     cs_arm.ARM_INS_DMB, cs_arm.ARM_INS_ISB):
            return TIMING["system"], False
        if ident in (cs_arm.ARM_INS_MOV, cs_arm.ARM_INS_ADD) and insn.operands \
                and insn.operands[0].reg == cs_arm.ARM_REG_PC:
            return TIMING["branch_exchange"], False
        if ident == cs_arm.ARM_INS_MUL:
            return TIMING["multiply"], False
        return TIMING["alu"], False

    def _on_block(self, uc, address, size, data):
        run = self._run
        if run is None:
            return
        if self._pending_branch and address != self._pending_branch:
            self._add_cycles(TIMING["branch"] - TIMING["branch_not_taken"])  # the branch was taken
        for span in self.spans:
            if span._run is not None and address == span._return:
                span.runs.append(span._run)
                span._run = None
        if address == RETURN_PAGE:
            return
        block = self.blocks.get((address, size))
        if block is None:
            block = self.blocks[(address, size)] = self._block(address, size)
        for span in self.spans:
            if address == span.entry and span._run is None:
                span._run = Run()
                span._return = uc.reg_read(arm_const.UC_ARM_REG_LR) & ~1
        cycles = block.cycles + block.flash_words * self.flash_wait_states
        run.cycles += cycles
        run.instructions += block.instructions
        run.multiplies += block.multiplies
        for span in self.spans:
            if span._run is not None:
                span._run.cycles += cycles
                span._run.instructions += block.instructions
                span._run.multiplies += block.multiplies
        self._pending_branch = block.fall_through
