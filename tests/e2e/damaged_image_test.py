#!/usr/bin/env python3
"""Packed programs whose image has one raised size in a header (pool bytes,
instance count, record words and store owner bytes of the runtime image,
the engine image's first word) refuse the image at once: no growth of the
block ("ZV memory expanded"), and the program asks for another program with
its open-file dialog. Cancelled, the window stays empty (Untitled) and the
program quits normally. One program per row of the table, each run by the
driver's run_refused. Arguments as for the tables."""
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure  # noqa: E402

RUNTIME_HEADER_BYTES = 116
ENGINE_HEADER_BYTES = 84

# (what, header: "runtime" or "engine", byte offset of the word, value)
CASES = [
    ("pool bytes", "runtime", 8, 0x10000000),
    ("instance count", "runtime", 12, 0x4000),
    ("record words", "runtime", 16, 0x01000000),
    ("store owner bytes", "runtime", 28, 0x08000000),
    ("engine descriptor words", "engine", 0, 0x10000000),
]


def with_header_word(data, header, offset, value):
    """The packed program with one word of a compressed header item raised."""
    at = struct.unpack("<I", data[-4:])[0]
    stored = struct.unpack("<I", data[at:at + 4])[0]
    size = RUNTIME_HEADER_BYTES
    if header == "engine":
        # After the runtime header: the extension list's length (4 raw
        # bytes) and its list, empty here.
        if struct.unpack("<I", data[at + 4 + stored:at + 8 + stored])[0] != 0:
            raise Failure("the image names extensions")
        at += 4 + stored + 4
        stored = struct.unpack("<I", data[at:at + 4])[0]
        size = ENGINE_HEADER_BYTES
    item = bytearray(zlib.decompress(data[at + 4:at + 4 + stored]))
    if len(item) != size:
        raise Failure("a header item of %d bytes" % len(item))
    item[offset:offset + 4] = struct.pack("<I", value)
    packed = zlib.compress(bytes(item))
    return data[:at] + struct.pack("<I", len(packed)) + packed + data[at + 4 + stored:]


def check(args, program, what):
    work = args["--work"]
    text = zvdrive.run_refused(program, work, os.path.join(work, what.replace(" ", "_") + ".out"),
                               "Escape", "the open-file dialog")
    if b"ZV memory expanded" in text:
        raise Failure("the block grew for the damaged image: %r" % text[:400])


def main():
    args = zvdrive.on_display()
    work = args["--work"]
    program = os.path.join(work, "point")
    subprocess.run([args["--zvpack"], args["--zv"], args["--zvrun"], program], check=True,
                   stdout=subprocess.DEVNULL)
    with open(program, "rb") as f:
        packed = f.read()
    failed = 0
    for what, header, offset, value in CASES:
        damaged = os.path.join(work, "damaged")
        try:
            with open(damaged, "wb") as f:
                f.write(with_header_word(packed, header, offset, value))
            os.chmod(damaged, 0o755)
            check(args, damaged, what)
            print("ok   raised %s" % what)
        except (Failure, subprocess.SubprocessError) as e:
            print("FAIL raised %s: %s" % (what, e))
            failed += 1
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
