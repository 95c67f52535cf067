#!/usr/bin/env bash
# Each motion command on the body in MuJoCo: a gait report per command, its
# figures printed, zy-sim's speed with physics on (virtual seconds per wall
# second, one core), and a PNG of height, tilt and the feet's contacts against
# the table's lift phases (gnuplot).
#
#   bench/physics/gait_report.sh build/host/app/zy-sim [OUT_DIR] [SECONDS]
set -euo pipefail
zy_sim=${1:?usage: gait_report.sh ZY_SIM [OUT_DIR] [SECONDS]}
out=${2:-build/gait}
seconds=${3:-60}
mkdir -p "$out"

for command in 5 6 7 8 9; do
  printf 'connect\nwrite 23 %02x\nexpect ok\nwait %ss\n' "$command" "$seconds" >"$out/demo$command.zy"
  start=$(date +%s.%N)
  taskset -c 0 "$zy_sim" --fast --physics --script "$out/demo$command.zy" --log /dev/null \
    --gait-report "$out/demo$command.json" >/dev/null
  end=$(date +%s.%N)
  python3 - "$out/demo$command.json" "$seconds" "$start" "$end" "$out/demo$command.dat" <<'PY'
import json, sys
report, seconds, start, end, dat = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
run = [c for c in json.load(open(report))["commands"] if c["cycles_complete"] > 0][-1]
p = run["per_cycle"]
print(f'{run["name"]:<28} {run["cycles_complete"]:3d} cycles  travel {p["travel_m"]*1000:6.2f} mm'
      f' (forward {p["forward_m"]*1000:6.2f})  heading {p["heading_deg"]:7.2f} deg'
      f'  height {p["height_m"]*1000:5.1f} mm  worst tilt {run["worst_tilt_deg"]:5.2f} deg'
      f'  slip {p["slip_m"]*1000:6.2f} mm  fell {run["fell"]}  speed {seconds/(end-start):5.1f}x real time')
for c in run["contact"]:
    if c["lifted_steps"]:
        print(f'    leg {c["leg"]}: off the floor {c["lifted_off_floor"]*100:5.1f}% of its lift phases,'
              f' on it {c["down_on_floor"]*100:5.1f}% while held down')
with open(dat, "w") as f:
    for t, z, tilt, on, lifted in run["timeline"]:
        legs = " ".join(f'{(on >> l) & 1} {(lifted >> l) & 1}' for l in range(4))
        f.write(f"{t} {z*1000} {tilt} {legs}\n")
PY
done

gnuplot <<PLOT
set terminal pngcairo size 1400,1800 font ",9"
set output "$out/gait_report.png"
set multiplot layout 5,2 title "Each motion command on the floor: height and tilt; feet on the floor (steps) against the table's lifts (dashed)"
do for [c in "5 6 7 8 9"] {
  f = "$out/demo".c.".dat"
  set title "command ".c.": body height (mm) and tilt (deg)"
  set xlabel "s"
  set y2tics
  plot f using 1:2 with lines title "height", f using 1:3 with lines axes x1y2 title "tilt"
  set title "command ".c.": legs 0..3, foot on the floor (solid, up = on) and lifted by the table (dashed)"
  set yrange [-0.5:8]
  plot for [l=0:3] f using 1:(2*l + 0.8*column(4 + 2*l)) with steps notitle, \\
       for [l=0:3] f using 1:(2*l + 0.4 + 0.4*column(5 + 2*l)) with lines dt 2 notitle
  unset yrange
}
unset multiplot
PLOT
echo "gait reports and $out/gait_report.png written"
