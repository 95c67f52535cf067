#!/usr/bin/env bash
# zy-sim's memory over a long walk with the gait report on: the robot walks
# (demo 4) for HOURS of virtual time as fast as the machine allows; every few
# seconds of wall time the process's resident set (VmRSS) and the report
# file's size are printed, at the end the peak resident set of the whole run
# (the kernel's maximum, report writing included) and what the report holds.
#
#   bench/physics/gait_report_memory.sh build/host/app/zy-sim [HOURS] [OUT_DIR] [EVERY_SECONDS]
set -euo pipefail
zy_sim=${1:?usage: gait_report_memory.sh ZY_SIM [HOURS] [OUT_DIR] [EVERY_SECONDS]}
hours=${2:-4}
out=${3:-build/gait-memory}
every=${4:-10}
mkdir -p "$out"
printf 'connect\nwrite 23 08\nwait %sh\n' "$hours" >"$out/walk.zy"

python3 - "$zy_sim" "$out" "$every" "$hours" <<'PY'
import json, os, resource, subprocess, sys, time
zy_sim, out, every, hours = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
report = os.path.join(out, "walk.json")
zy = subprocess.Popen([zy_sim, "--quiet", "--fast", "--physics", "--script", os.path.join(out, "walk.zy"),
                       "--log", "/dev/null", "--gait-report", report], stdout=subprocess.DEVNULL)
def rss_mb():
    for line in open(f"/proc/{zy.pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
start = time.monotonic()
print(f'{"wall_s":>8} {"rss_mb":>8} {"report_bytes":>14}')
while True:
    try:
        zy.wait(timeout=every)
        break
    except subprocess.TimeoutExpired:
        print(f'{time.monotonic() - start:8.0f} {rss_mb():8.1f} {os.path.getsize(report):14d}', flush=True)
wall = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024  # of zy-sim, the only child
runs = json.load(open(report))["commands"]
print(f'{hours} h of virtual time in {wall:.0f} s of wall time, exit {zy.returncode}; peak RSS {peak:.1f} MB;'
      f' report {os.path.getsize(report)} bytes: {len(runs)} stretch(es),'
      f' {sum(r["cycles_complete"] for r in runs)} cycles, {sum(len(r["timeline"]) for r in runs)} timeline moments')
PY
