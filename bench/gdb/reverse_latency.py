#!/usr/bin/env python3
"""How long gdb waits for a step backwards on the emulated core, deep into a run.

Runs zy-sim --core m0 --gdb with no outside host (the run can go back), lets
the core run as fast as it goes until virtual time has reached --at, stops it
with Ctrl-C as a user would, and times reverse-stepi, reverse-next and a
reverse-continue to a breakpoint a little way back, each from gdb's own clock.
Run by hand (a run of an hour of virtual time takes minutes):

    bench/gdb/reverse_latency.py --at 60
    bench/gdb/reverse_latency.py --at 3600
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

GDB_SCRIPT = r"""
set pagination off
set confirm off
target remote 127.0.0.1:{port}
python
import time
def timed(command):
    began = time.monotonic()
    gdb.execute(command, to_string=True)
    took = time.monotonic() - began
    where = gdb.execute("monitor time", to_string=True).strip()
    print("@@ %-28s %8.1f ms   %s" % (command, took * 1000, where))
end
continue
python print("@@pace", gdb.execute("monitor time", to_string=True).strip(), flush=True)
continue
python print("@@ stopped:", gdb.execute("monitor time", to_string=True).strip())
python timed("stepi")
python timed("reverse-stepi")
python timed("reverse-stepi")
python timed("next")
python timed("reverse-next")
break ServoHandle
python timed("reverse-continue")
python timed("reverse-continue")
delete
python print("@@", gdb.execute("monitor checkpoints", to_string=True).splitlines()[0])
kill
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--at", type=float, default=60, help="virtual seconds to run before stepping back")
    parser.add_argument("--zy-sim", default=os.path.join(ROOT, "build/host/app/zy-sim"))
    parser.add_argument("--elf", default=os.path.join(ROOT, "build/m0/target/m0/zy_m0.elf"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        err_path = os.path.join(folder, "zy-sim.err")
        with open(err_path, "w") as err:
            sim = subprocess.Popen([args.zy_sim, "--core", "m0", "--elf", args.elf, "--gdb", "0", "--hci", "off",
                                    "--fast", "--duration", "%gs" % (args.at * 2 + 10)],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        port = None
        for _ in range(200):
            match = re.search(r"gdb at 127\.0\.0\.1:(\d+)", open(err_path).read())
            if match:
                port = match.group(1)
                break
            time.sleep(0.05)
        if port is None:
            sim.kill()
            sys.exit("zy-sim did not say where gdb attaches: " + open(err_path).read())
        script = os.path.join(folder, "latency.gdb")
        with open(script, "w") as f:
            f.write(GDB_SCRIPT.format(port=port))
        gdb = subprocess.Popen(["gdb-multiarch", "-batch", "-nx", "-x", script, args.elf],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # The core runs flat out: its pace over a first stretch says when to stop it near --at.
        began = time.monotonic()
        time.sleep(min(2.0, args.at / 20))
        gdb.send_signal(signal.SIGINT)
        lines = []
        for line in gdb.stdout:
            lines.append(line)
            if line.startswith("@@pace"):
                break
        reached = float(re.search(r"virtual time ([0-9.]+)s", lines[-1]).group(1))
        pace = reached / (time.monotonic() - began)
        time.sleep(max(0.0, (args.at - reached) / pace))
        gdb.send_signal(signal.SIGINT)
        out, _ = gdb.communicate(timeout=600)
        out = "".join(lines) + out
        sim.wait(timeout=60)
        print("zy-sim --core m0 --gdb, no outside host, after --at %g s of virtual time:" % args.at)
        for line in out.splitlines():
            if line.startswith("@@ "):
                print("  " + line[3:])


if __name__ == "__main__":
    main()
