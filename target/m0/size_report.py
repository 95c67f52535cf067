#!/usr/bin/env python3
"""Size report of a Cortex-M0 image from its linker map file.

Splits the image's text (code and constants in flash), data (initial values in
flash, copied to RAM), bss (zeroed RAM) and RAM code (the tick's code, kept in
flash and copied to RAM to run there) by where the bytes come from: the
application (firmware and platform layer), newlib's libm, libgcc's soft-float
routines, the rest of libgcc, and newlib's libc. Flash is text + data + RAM
code; RAM besides the stack is data + bss + RAM code. The RAM goal is the
firmware's data: data + bss.
"""
import argparse
import re
import subprocess
import sys
from collections import defaultdict

FLASH_GOAL = 20 * 1024
RAM_GOAL = 512

SECTION_KIND = {".vectors": "text", ".text": "text", ".ARM.exidx": "text",
                ".data": "data", ".bss": "bss", ".ramfunc": "ramcode"}
GROUPS = ["application", "libm", "soft-float (soft_double)", "soft-float (libgcc)", "libgcc, other",
          "libc (nano)"]
SOFT_DOUBLE_OBJECTS = re.compile(r"(soft_double\.cpp|aeabi_double\.S)\.obj$")
PADDING = "padding, merged strings"
# What padding and string merging may account for before the parse is wrong.
MAX_PADDING = 64

OUTPUT_SECTION = re.compile(r"^(\.\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+))?")
INPUT_SECTION = re.compile(r"^ (\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+))?$")
CONTINUATION = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$")
MEMBER = re.compile(r"([^/]+\.a)\((.+)\)$")


def group_of(origin):
    if SOFT_DOUBLE_OBJECTS.search(origin):
        return "soft-float (soft_double)"
    member = MEMBER.search(origin)
    if not member:
        return "application"
    archive, name = member.groups()
    if archive == "libm.a":
        return "libm"
    if archive == "libgcc.a":
        return "soft-float (libgcc)" if re.search(r"[ds]f|dcmp|fcmp", name) else "libgcc, other"
    # With -g the toolchain's nano link options take libg_nano.a: newlib's debug name for the same libc.
    if archive.startswith(("libc", "libg")):
        return "libc (nano)"
    return archive


def parse(map_path):
    """Returns {group: {kind: bytes}} and {kind: output section total}."""
    sizes = defaultdict(lambda: defaultdict(int))
    totals = defaultdict(int)
    kind = None
    pending = None
    with open(map_path, encoding="utf-8") as lines:
        in_map = False
        for line in lines:
            line = line.rstrip("\n")
            if not in_map:
                in_map = line.startswith("Linker script and memory map")
                continue
            if pending is not None:
                continuation = CONTINUATION.match(line)
                if continuation and kind:
                    sizes[group_of(continuation.group(3))][kind] += int(continuation.group(2), 16)
                pending = None
                continue
            output = OUTPUT_SECTION.match(line)
            if output:
                kind = SECTION_KIND.get(output.group(1))
                if kind and output.group(3):
                    totals[kind] += int(output.group(3), 16)
                continue
            if kind is None:
                continue
            section = INPUT_SECTION.match(line)
            if section and section.group(1).startswith("."):
                if section.group(3) is None:
                    pending = section.group(1)  # long name: address, size, file on the next line
                else:
                    sizes[group_of(section.group(4))][kind] += int(section.group(3), 16)
    for kind, total in totals.items():
        sizes[PADDING][kind] = total - sum(part[kind] for group, part in sizes.items() if group != PADDING)
    return sizes, totals


def record_sizes(nm, elf):
    """Flash and RAM of the BLE configuration records (cyBle_*), from the symbol table."""
    listing = subprocess.run([nm, "-S", elf], check=True, capture_output=True, text=True).stdout
    flash = ram = 0
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) != 4 or not fields[3].startswith("cyBle_"):
            continue
        size, kind = int(fields[1], 16), fields[2].lower()
        flash += size if kind in "trd" else 0
        ram += size if kind in "db" else 0
    return flash, ram


def report(name, sizes, totals, records, goals):
    rows = []
    header = f"{'':22}{'text':>8}{'data':>8}{'bss':>8}{'RAM code':>9}{'flash':>8}{'RAM':>8}"
    rows.append(header)
    sum_text = sum_data = sum_bss = sum_code = 0
    for group in GROUPS + sorted(set(sizes) - set(GROUPS) - {PADDING}) + [PADDING]:
        part = sizes.get(group)
        if not part:
            continue
        text, data, bss, code = part["text"], part["data"], part["bss"], part["ramcode"]
        sum_text, sum_data, sum_bss, sum_code = sum_text + text, sum_data + data, sum_bss + bss, sum_code + code
        rows.append(f"{group:22}{text:8}{data:8}{bss:8}{code:9}{text + data + code:8}{data + bss + code:8}")
    flash, ram, data_ram = sum_text + sum_data + sum_code, sum_data + sum_bss + sum_code, sum_data + sum_bss
    rows.append(f"{'total':22}{sum_text:8}{sum_data:8}{sum_bss:8}{sum_code:9}{flash:8}{ram:8}")
    math = sum(sizes[group]["text"] for group in GROUPS if group.startswith(("libm", "soft-float", "libgcc")))
    verdict = lambda value, goal: "met" if value <= goal else "NOT met"
    rows.append(f"libm and soft-float (with the integer helpers they call) add {math} B of flash")
    if records:
        rows.append(f"the application holds the BLE records (ble_config): {records[0]} B of flash, {records[1]} B of RAM")
    if goals:
        rows.append(f"flash {flash} B, goal <= {FLASH_GOAL} B: {verdict(flash, FLASH_GOAL)}")
        rows.append(f"RAM for data besides the stack {data_ram} B, goal <= {RAM_GOAL} B: {verdict(data_ram, RAM_GOAL)};"
                    f" {sum_code} B more hold the tick's code")
    else:
        rows.append(f"flash {flash} B, RAM besides the stack {ram} B ({sum_code} B of it code)")
    mismatch = [kind for kind, size in sizes[PADDING].items() if not 0 <= size <= MAX_PADDING]
    return f"Size of {name} (bytes)\n" + "\n".join(rows) + "\n", mismatch


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--map", required=True, help="linker map file")
    parser.add_argument("--name", required=True, help="image name for the heading")
    parser.add_argument("--out", help="also write the report here")
    parser.add_argument("--elf", help="the image, for the size of the BLE records")
    parser.add_argument("--nm", default="arm-none-eabi-nm", help="nm for the image's symbols")
    parser.add_argument("--goals", action="store_true", help="judge flash and RAM against the firmware's goals")
    args = parser.parse_args()
    try:
        sizes, totals = parse(args.map)
        records = record_sizes(args.nm, args.elf) if args.elf else None
    except OSError as error:
        sys.exit(f"size_report: cannot read {error.filename}: {error.strerror}")
    except subprocess.CalledProcessError as error:
        sys.exit(f"size_report: {args.nm} failed on {args.elf}: {error.stderr.strip()}")
    if not totals:
        sys.exit(f"size_report: {args.map}: no memory map found")
    text, mismatch = report(args.name, sizes, totals, records, args.goals)
    if mismatch:
        sys.exit(f"size_report: {args.map}: input sections do not add up to the output sections ({', '.join(mismatch)})")
    print(text, end="")
    if args.out:
        with open(args.out, "w", encoding="utf-8") as out:
            out.write(text)


if __name__ == "__main__":
    main()
