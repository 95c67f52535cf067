#!/usr/bin/env bash
# A sweep on Slurm: starts a single-node cluster (munge, slurmctld, slurmd, all
# under one scratch folder, ports away from the defaults), runs a 64-run sweep
# through it as one job array (zy-sim sweep --slurm) and the same sweep on this
# machine alone, and requires the two merged tables to be equal row for row.
# Stops the daemons by their PID files at the end, whatever happened.
#   scripts/ci.d/slurm.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS
build=${1:-build/host}
scripts/install-deps.sh slurm
if [ ! -x "$build/app/zy-sim" ] || [ "$build" = build/host ]; then
  cmake --preset host >/dev/null
  cmake --build --preset host --target zy-sim
fi
zy_sim=$(realpath "$build/app/zy-sim")
sweep=$(realpath examples/sweeps/slurm64.toml)

# One folder that the runs, the daemons and both sweeps share: on one node it is the shared path.
scratch=$(mktemp -d /tmp/zy-slurm.XXXXXX)
chmod 755 "$scratch"
host=$(hostname -s)
stop_daemons() {
  local pid_file
  for pid_file in "$scratch"/slurmd.pid "$scratch"/slurmctld.pid "$scratch"/munged.pid; do
    [ -s "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null || true
  done
  echo "slurm stage: $((SECONDS - started)) s"
}
trap stop_daemons EXIT

# munge, with its key and socket in the scratch folder rather than /etc and /run.
dd if=/dev/urandom of="$scratch/munge.key" bs=1024 count=1 status=none
chmod 400 "$scratch/munge.key"
/usr/sbin/munged --force --key-file "$scratch/munge.key" --socket "$scratch/munge.socket" \
  --pid-file "$scratch/munged.pid" --log-file "$scratch/munged.log" --seed-file "$scratch/munge.seed"

export SLURM_CONF=$scratch/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=zy
SlurmctldHost=$host
SlurmUser=root
SlurmctldPort=16817
SlurmdPort=16818
AuthType=auth/munge
AuthInfo=socket=$scratch/munge.socket
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=debug Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
mkdir -p "$scratch/state" "$scratch/spool"
slurmctld -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF"
for _ in $(seq 60); do
  sinfo -h -o %t 2>/dev/null | grep -q idle && break
  sleep 1
done
sinfo -h -o '%P %t %c' | grep idle || { echo "slurm stage: the node never came up idle"; tail "$scratch"/*.log; exit 1; }
# sweep DIR [OPTION...]: a sweep's exit 1 says that some runs failed, which is one of its results.
sweep() {
  local status=0
  "$zy_sim" sweep "$sweep" --out "$@" || status=$?
  [ "$status" -le 1 ] || { echo "slurm stage: zy-sim sweep ended with $status"; exit 1; }
}

echo "== the sweep on Slurm"
lap=$SECONDS
sweep "$scratch/on-slurm" --slurm --chunk 8
echo "on Slurm: $((SECONDS - lap)) s"
echo "== on Slurm without waiting, then collected"
"$zy_sim" sweep "$sweep" --out "$scratch/no-wait" --slurm --chunk 16 --no-wait 2>&1 | tee "$scratch/no-wait.txt"
job=$(sed -n 's/.*Slurm job \([0-9]*\),.*/\1/p' "$scratch/no-wait.txt")
[ -n "$job" ] || { echo "slurm stage: --no-wait named no job"; exit 1; }
while [ -n "$(squeue -h -j "$job" 2>/dev/null)" ]; do sleep 1; done
status=0
"$zy_sim" sweep collect "$scratch/no-wait" || status=$?
[ "$status" -le 1 ] || { echo "slurm stage: zy-sim sweep collect ended with $status"; exit 1; }
echo "== the same sweep on this machine"
lap=$SECONDS
sweep "$scratch/local"
echo "locally: $((SECONDS - lap)) s"
rows=$(($(wc -l <"$scratch/local/table.csv") - 1))
[ "$rows" -eq 64 ] || { echo "slurm stage: the local table has $rows rows, not 64"; exit 1; }
for slurm in on-slurm no-wait; do
  if ! cmp "$scratch/local/table.csv" "$scratch/$slurm/table.csv" ||
    ! cmp "$scratch/local/table.jsonl" "$scratch/$slurm/table.jsonl"; then
    diff "$scratch/local/table.csv" "$scratch/$slurm/table.csv" | head -20
    echo "slurm stage: the tables of $slurm and of this machine differ"
    exit 1
  fi
done
echo "slurm stage: 64 runs, the merged tables on Slurm (waited on, and collected) and on this machine are equal row for row"
rm -rf "$scratch/local" "$scratch/on-slurm" "$scratch/no-wait"
