#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for the farm tests and for trying
# `vexo farm`. Runs as root: slurmd starts the tasks as the submitting user.
#
#   scripts/local-slurm.sh start [DIR]   start munged, slurmctld and slurmd with
#                                        their configuration and state in DIR
#                                        (default: a new temporary folder); prints
#                                        the line to source: export SLURM_CONF=...
#   scripts/local-slurm.sh stop DIR      stop the daemons started in DIR and remove it
#
# The ports are SLURMCTLD_PORT and SLURMD_PORT (default 6817 and 6818);
# SLURM_MAX_ARRAY_SIZE sets MaxArraySize (default Slurm's own, 1001). The
# node has as many CPUs as nproc reports. Nothing outside DIR is written.
set -euo pipefail
# The daemons live in sbin, which a non-login shell may leave off PATH.
export PATH="$PATH:/usr/sbin:/sbin"

usage() {
  echo "usage: $0 start [DIR] | stop DIR" >&2
  exit 2
}

# Stops the daemons whose process ids DIR holds and waits for each to be
# gone; they stop together, which takes a second or two.
stop_daemons() {
  local dir=$1 name pid pids=()
  for name in slurmd slurmctld munged; do
    [ -f "$dir/$name.pid" ] || continue
    pid=$(cat "$dir/$name.pid" 2>/dev/null || true)
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    kill "$pid" 2>/dev/null && pids+=("$pid")
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
  done
}

fail_start() {
  local dir=$1
  shift
  echo "local-slurm: $*" >&2
  for log in "$dir"/log/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  stop_daemons "$dir"
  exit 1
}

start() {
  local dir=${1:-}
  if [ "$(id -u)" -ne 0 ]; then
    echo "local-slurm: the cluster's daemons run as root" >&2
    exit 1
  fi
  for tool in munged slurmctld slurmd sinfo; do
    command -v "$tool" >/dev/null || {
      echo "local-slurm: $tool is not installed (scripts/install-deps.sh installs slurm-wlm and munge)" >&2
      exit 1
    }
  done
  if [ -z "$dir" ]; then
    dir=$(mktemp -d "${TMPDIR:-/tmp}/vexo-slurm.XXXXXX")
  else
    mkdir -p "$dir"
  fi
  dir=$(cd "$dir" && pwd)
  if [ -f "$dir/slurmctld.pid" ] && kill -0 "$(cat "$dir/slurmctld.pid")" 2>/dev/null; then
    echo "local-slurm: a cluster already runs in $dir" >&2
    exit 1
  fi
  # munged refuses folders others may write to.
  chmod 0755 "$dir"
  mkdir -p -m 0700 "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"

  local ctld_port=${SLURMCTLD_PORT:-6817} d_port=${SLURMD_PORT:-6818}
  local host
  host=$(hostname -s)
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 0400 "$dir/munge/munge.key"

  cat >"$dir/slurm.conf" <<EOF
ClusterName=vexo
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$d_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
# Finished jobs stay visible to squeue and scontrol for five minutes:
# there is no accounting database to ask afterwards.
MinJobAge=300
MaxArraySize=${SLURM_MAX_ARRAY_SIZE:-1001}
SchedulerParameters=sched_interval=1
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF

  munged --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/munged.pid" --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munge.seed" \
    --force || fail_start "$dir" "munged did not start"
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -i || fail_start "$dir" "slurmctld did not start"
  slurmd -N "$host" || fail_start "$dir" "slurmd did not start"

  # Ready when the node takes work.
  local state=""
  for _ in $(seq 150); do
    state=$(sinfo -h -N -n "$host" -o %T 2>/dev/null || true)
    case "$state" in
    idle* | mixed* | allocated*) break ;;
    esac
    sleep 0.1
  done
  case "$state" in
  idle* | mixed* | allocated*) ;;
  *) fail_start "$dir" "the node did not come up (state: ${state:-none})" ;;
  esac
  echo "export SLURM_CONF=$dir/slurm.conf" >"$dir/env"
  echo "export SLURM_CONF=$dir/slurm.conf"
}

# The job step daemons slurmd started for this cluster: they carry its
# configuration in their environment, and outlive slurmd when it stops first.
step_daemons() {
  local conf="SLURM_CONF=$1/slurm.conf" pid
  for pid in $(pgrep -x slurmstepd || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "$conf" && echo "$pid"
  done
  return 0
}

stop() {
  local dir=${1:-}
  [ -n "$dir" ] || usage
  [ -f "$dir/slurm.conf" ] || {
    echo "local-slurm: $dir holds no local cluster" >&2
    exit 1
  }
  dir=$(cd "$dir" && pwd)
  # Jobs end first, so that their steps finish with slurmd still there.
  export SLURM_CONF=$dir/slurm.conf
  if scancel --full --quiet --partition=local 2>/dev/null; then
    for _ in $(seq 100); do
      [ -z "$(squeue -h -o %i 2>/dev/null)" ] && [ -z "$(step_daemons "$dir")" ] && break
      sleep 0.05
    done
  fi
  stop_daemons "$dir"
  local pid
  for pid in $(step_daemons "$dir"); do
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}

case "${1:-}" in
start) start "${2:-}" ;;
stop) stop "${2:-}" ;;
*) usage ;;
esac
