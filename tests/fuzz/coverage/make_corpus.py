#!/usr/bin/env python3
"""Writes the seed corpus of the coverage-guided targets: a few inputs each that
reach deep into the firmware (writes that move the robot, discovery, queued
writes, pairing, a host's start-up, scan and connection with ATT over ACL),
the console's forms and steps, with lines it refuses,
and chip images for the loader: small hand-made ones, whole or broken in one
place each, and, given an m0 build folder, the tick probe and the robot's
image without its debug sections (kept as committed when none is given), and
the page's messages and requests to its server.

    tests/fuzz/coverage/make_corpus.py [build/m0]"""
import pathlib
import shutil
import struct
import subprocess
import sys

HERE = pathlib.Path(__file__).parent / "corpus"
RUN = 0x80  # selector bit: let the board run after this PDU


def pdu(payload, channel=0, run=True, cid=None):
    head = bytes([channel | (RUN if run else 0), len(payload)])
    return head + (struct.pack("<H", cid) if channel == 3 else b"") + bytes(payload)


def le16(v):
    return list(struct.pack("<H", v))


ATT = {
    "read_device_name": pdu([0x0A, *le16(3)]),
    "walk": pdu([0x12, *le16(23), 8]),
    "set_joint": pdu([0x12, *le16(27), 1]) + pdu([0x12, *le16(25), 30]) + pdu([0x12, *le16(23), 3]),
    "discover": pdu([0x10, *le16(1), *le16(0xFFFF), *le16(0x2800)])
    + pdu([0x08, *le16(21), *le16(27), *le16(0x2803)])
    + pdu([0x04, *le16(28), *le16(0xFFFF)]),
    "queued_write": pdu([0x16, *le16(30), *le16(0), 0x41, 0x42], run=False)
    + pdu([0x16, *le16(30), *le16(2), 0x43])
    + pdu([0x18, 1]),
    "notifications_on": pdu([0x12, *le16(16), 1, 0]) + pdu([0x52, *le16(23), 2]),
    "signalling": pdu([0x12, 0x01, *le16(8), *le16(24), *le16(24), *le16(0), *le16(500)], channel=1),
    "pairing": pdu([0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07], channel=2),
    "closed_channel": pdu([0x0A, *le16(3)], channel=3, cid=0x0040),
}


def command(ogf, ocf, params=()):
    return bytes([0x01, *le16((ogf << 10) | ocf), len(params), *params])


def acl(handle, data, boundary=2):
    return bytes([0x02, *le16(handle | (boundary << 12)), *le16(len(data)), *data])


def l2cap(cid, payload):
    return bytes([*le16(len(payload)), *le16(cid), *payload])


def chunks(*packets):
    return b"".join(bytes([len(p)]) + p for p in packets)


RESET = command(0x03, 0x0003)
EVENTS = command(0x03, 0x0001, [0xFF] * 7 + [0x3F])  # LE Meta events too
START_UP = [RESET, command(0x04, 0x0001), command(0x04, 0x0003), command(0x04, 0x0009),
            EVENTS, command(0x03, 0x006D, [1, 0]),
            command(0x08, 0x0001, [0x1F] + [0] * 7), command(0x08, 0x0002)]
SCAN = [command(0x08, 0x000B, [1, *le16(0x10), *le16(0x10), 0, 0]), command(0x08, 0x000C, [1, 0])]
CONNECT = command(0x08, 0x000D, [*le16(0x60), *le16(0x30), 0, 0, *[0] * 6, 0, *le16(0x18), *le16(0x28),
                                 *le16(0), *le16(500), *le16(0), *le16(0)])
H4 = {
    "reset": chunks(RESET),
    "start_up": chunks(*START_UP),
    "scan": chunks(*START_UP, *SCAN, command(0x08, 0x000C, [0, 0])),
    "connect_and_read": chunks(RESET, EVENTS, CONNECT, acl(0x0040, l2cap(4, [0x0A, *le16(3)])),
                               acl(0x0040, l2cap(4, [0x12, *le16(23), 8])), command(0x01, 0x0006, [*le16(0x40), 0x13])),
    "fragments": chunks(RESET, EVENTS, CONNECT, acl(0x0040, [*le16(7), *le16(4), 0x10, 1], boundary=0),
                        acl(0x0040, [0, 0xFF, 0xFF, 0, 0x28], boundary=1)),
}

SCENARIO = {
    "walk": b"# walk, then let go\nconnect\nwrite 23 08\nwait 20002 passes\nexpect servo 1 coxa 27\nat 3s disconnect\n",
    "joint": b"connect\nwrite 27 01\nwrite 25 1e\nwrite 23 03\nwait 10ms\nexpect servo 0 femur 30\ndisconnect\n",
    "times": b"wait 1.5s\nat 2min connect\nwait 500ms\n",
}

CONSOLE = {
    "forms": b"help\ncommand walk\nwait 200ms\njoint femur 35\nwait 20ms\ncommand 0\nquit\ncommand stand\n",
    "steps": b"connect\nmtu 100\nread 3\nwrite 23 08\nwait 100 passes\nexpect servo 1 coxa 27\npair\nexpect ok\n"
    b"disconnect\n",
    "refusals": b"joint knee 30\njoint femur 41\ncommand fly\nfrobnicate\ncommand\n# a comment\n\n  help me\nexit\n",
    "power_cycle": b"command leg-lifts\nat 50ms power-cycle\nwait 10ms\njoint tibia 20 # low\ncommand walk-back\n",
}

ARM, LOAD, SYMTAB, STRTAB, FUNCTION = 40, 1, 2, 3, 2
FLASH, RAM = 0x00000000, 0x20000000


def elf(segments, symbols=(("main", 0x101, FUNCTION),), ident=b"\x7fELF\x01\x01\x01", machine=ARM, sym_entry=16):
    """A 32-bit ARM executable: segments as (load address, bytes, size in memory),
    then the symbol names, the symbol table and the section headers (none,
    symbols, names)."""
    header, phdr, shdr = 52, 32, 40
    data_at = header + phdr * len(segments)
    body, phdrs = b"", b""
    for address, contents, memory_size in segments:
        phdrs += struct.pack("<8I", LOAD, data_at + len(body), address, address, len(contents), memory_size, 5, 4)
        body += contents
    names = b"\0" + b"".join(name.encode() + b"\0" for name, _, _ in symbols)
    table, at = bytes(sym_entry), 1
    for name, value, kind in symbols:
        table += struct.pack("<3IBBH", at, value, 4, 0x10 | kind, 0, 1).ljust(sym_entry, b"\0")
        at += len(name) + 1
    names_at = data_at + len(body)
    table_at = names_at + len(names)
    sections_at = table_at + len(table)
    sections = bytes(shdr)
    if symbols:
        sections += struct.pack("<10I", 0, SYMTAB, 0, 0, table_at, len(table), 2, 1, 4, sym_entry)
        sections += struct.pack("<10I", 0, STRTAB, 0, 0, names_at, len(names), 0, 0, 1, 0)
    count = len(sections) // shdr
    head = struct.pack("<16sHHIIIIIHHHHHH", ident, 2, machine, 1, 0x101, header, sections_at, 0, header, phdr,
                       len(segments), shdr, count, 0)
    return head + phdrs + body + names + table + sections


CODE = bytes(range(16))
ELF = {
    "code_in_flash": elf([(FLASH, CODE, len(CODE))]),
    "code_and_data": elf([(FLASH, CODE, len(CODE)), (FLASH + 0x100, b"\1\2\3\4", 64)], [("main", 0x101, FUNCTION),
                         ("Robot", RAM, 1)]),
    "bss_in_ram": elf([(FLASH, CODE, len(CODE)), (RAM, b"", 256)]),
    "cut_short": elf([(FLASH, CODE, len(CODE))])[:60],
    "no_symbols": elf([(FLASH, CODE, len(CODE))], symbols=()),
    "short_symbol_entries": elf([(FLASH, CODE, len(CODE))], sym_entry=8),
    "big_endian": elf([(FLASH, CODE, len(CODE))], ident=b"\x7fELF\x01\x02\x01"),
    "not_arm": elf([(FLASH, CODE, len(CODE))], machine=62),
}


def changed(image, offset, fmt, value):
    """The image with one field set otherwise."""
    image = bytearray(image)
    struct.pack_into(fmt, image, offset, value)
    return bytes(image)


WHOLE = ELF["code_in_flash"]
ELF["segment_past_the_end"] = changed(WHOLE, 52 + 4, "<I", 0x10000)  # its contents' offset
ELF["segment_outside_the_map"] = elf([(0x40000000, CODE, len(CODE))])
ELF["segment_of_4_gb"] = changed(WHOLE, 52 + 20, "<I", 0xFFFFFFFF)  # its size in memory
ELF["65535_program_headers"] = changed(WHOLE, 44, "<H", 0xFFFF)


def chip_images(m0_build):
    """The tick probe as built, the robot's image without its debug sections."""
    images = pathlib.Path(m0_build) / "target" / "m0"
    folder = HERE / "elf"
    shutil.copyfile(images / "zy_m0_tick_probe.elf", folder / "tick_probe")
    subprocess.run(["arm-none-eabi-strip", "--strip-debug", "-o", str(folder / "robot"), str(images / "zy_m0.elf")],
                   check=True)


WEB = {
    "walk": b'{"type":"connect"}\n{"type":"command","code":8}\n{"type":"command","code":2}\n{"type":"disconnect"}\n',
    "set_joint": b'{"type":"connect"}\n{"type":"command","code":3,"angle":20,"joint":1}\n',
    "forced": b'{"type":"connect"}\n{"type":"command","code":200,"angle":255,"joint":9,"force":true}\n',
    "refused": b'[1]\n{"type":7}\n{"type":"fly"}\n{"type":"command","code":-1}\n{"type":"command","force":1}\nnot json\n',
    "power_cycle": b'{"type":"connect"}\n{"type":"power-cycle"}\n{"type":"command","code":4}\n',
    "pace": b'{"type":"pause"}\n{"type":"step"}\n{"type":"speed","speed":0.5}\n{"type":"speed","speed":-1}\n'
    b'{"type":"resume"}\n',
}


def request(line, *headers):
    return (line + "\r\n" + "".join(h + "\r\n" for h in headers) + "\r\n").encode()


HOST = "Host: 127.0.0.1:8080"
HTTP = {
    "index": request("GET / HTTP/1.1", HOST),
    "script": request("GET /js/app.mjs?v=2 HTTP/1.1", "Host: localhost:8080"),
    "head": request("HEAD /inside.html HTTP/1.0", "Host: [::1]:8080"),
    "climb": request("GET /../outside.txt HTTP/1.1", HOST),
    "encoded_climb": request("GET /%2e%2e/outside.txt HTTP/1.1", HOST),
    "links_out": request("GET /out.txt HTTP/1.1", HOST),
    "folder_link": request("GET /up/outside.txt HTTP/1.1", HOST),
    "hidden": request("GET /.hidden.css HTTP/1.1", HOST),
    "upgrade": request("GET /ws HTTP/1.1", HOST, "Upgrade: websocket", "Connection: Upgrade",
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13",
                       "Origin: http://localhost:5173"),
    "foreign_post": request("POST / HTTP/1.1", HOST, "Origin: https://example.com", "Content-Length: 2") + b"{}",
    "rebound_host": request("GET / HTTP/1.1", "Host: attacker.example:8080"),
    "no_host": request("GET / HTTP/1.1"),
}

for name, files in (("att", ATT), ("h4", H4), ("scenario", SCENARIO), ("console", CONSOLE), ("elf", ELF), ("web", WEB),
                    ("http", HTTP)):
    folder = HERE / name
    folder.mkdir(parents=True, exist_ok=True)
    for stem, data in files.items():
        (folder / stem).write_bytes(data)

if len(sys.argv) > 1:
    chip_images(sys.argv[1])
