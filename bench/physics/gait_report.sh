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
with open(dat.replace(".dat", ".cycles"), "w") as f:
    for n, c in enumerate(run["cycles"], 1):
        f.write(f'{n} {c["travel_m"]*1000} {c["forward_m"]*1000} {c["heading_deg"]} {c["slip_m"]*1000}\n')
PY
done

gnuplot <<PLOT
set terminal pngcairo size 1800,1800 font ",9"
set output "$out/gait_report.png"
set multiplot layout 5,3 title "Each motion command on the floor: per cycle, body height and tilt, feet on the floor against the table's lifts"
set key top right
do for [c in "5 6 7 8 9"] {
  f = "$out/demo".c.".dat"
  set title "command ".c.": per cycle travel, forward (mm), heading (deg), foot slip (mm)"
  set xlabel "cycle"
  set style fill solid 0.6
  set boxwidth 0.2
  set y2tics
  plot "$out/demo".c.".cycles" using (\$1-0.3):2 with boxes title "travel", \\
       "" using (\$1-0.1):3 with boxes title "forward", \\
       "" using (\$1+0.1):5 with boxes title "slip", \\
       "" using 1:4 with linespoints axes x1y2 lw 2 title "heading (right)"
  set title "command ".c.": body height (mm) and tilt (deg, right)"
  set xlabel "s"
  plot f using 1:2 with lines title "height", f using 1:3 with lines axes x1y2 title "tilt"
  unset y2tics
  set title "command ".c.": legs 0..3 from the bottom, foot on the floor (thin, up = on), lifted by the table (thick)"
  set yrange [-0.5:8]
  plot for [l=0:3] f using 1:(2*l + 0.8*column(4 + 2*l)) with steps lc l+1 notitle, \\
       for [l=0:3] f using 1:(column(5 + 2*l) > 0 ? 2*l + 1.1 : 1/0) with lines lw 4 lc l+1 notitle
  unset yrange
}
unset multiplot
PLOT
echo "gait reports and $out/gait_report.png written"
