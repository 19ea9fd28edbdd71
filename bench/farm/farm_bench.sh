#!/usr/bin/env bash
# The example sequence on a local one-node Slurm cluster against the same
# frames rendered one after another on this machine, with the cost of the
# farm per task: export, time in the queue, and a task's wall time beside
# the render of its package alone.
#
#   bench/farm/farm_bench.sh VEXO [FRAMES] [CPUS_PER_TASK] [WxH]
#
# Runs as root (the cluster's daemons do); defaults: 12 frames, 2 CPUs per
# task, the scene's own size. SLURM_MAX_ARRAY_SIZE (the local cluster's
# MaxArraySize) set small splits the sequence into arrays that run one after
# another, to see what the split costs.
set -euo pipefail

vexo=$(realpath "$1")
frames=${2:-12}
cpus=${3:-2}
size=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export QT_QPA_PLATFORM=offscreen
export VEXO_HOME=${VEXO_HOME:-$(dirname "$(dirname "$vexo")")/home}

work=$(mktemp -d "${TMPDIR:-/tmp}/vexo-farm-bench.XXXXXX")
cluster=$work/cluster
cleanup() {
  [ -f "$cluster/slurm.conf" ] && "$root/scripts/local-slurm.sh" stop "$cluster" || true
  rm -rf "$work"
}
trap cleanup EXIT
eval "$("$root/scripts/local-slurm.sh" start "$cluster")"
mkdir -p "$work/temp"
export VEXO_TEMP=$work/temp

cp "$root/examples/shadows.json" "$root/examples/checker.png" "$work/"
scene=$work/shadows.json
if [ -n "$size" ]; then
  python3 - "$scene" "$size" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
w, h = sys.argv[2].split("x")
d["settings"]["size"] = [int(w), int(h)]
json.dump(d, open(sys.argv[1], "w"))
EOF
fi

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc -l; }

# Locally, one frame after another, each as its own run.
start=$(now)
for f in $(seq 1 "$frames"); do
  "$vexo" render "$scene" --frames "$f" -o "$work/local/shot.$(printf %04d "$f").png" >/dev/null 2>&1
done
local_total=$(seconds "$start" "$(now)")

# On the farm: export and submit, then follow the job to its end.
start=$(now)
"$vexo" farm submit "$scene" --frames "1-$frames" -o "$work/farm/shot.####.png" --jobdir "$work/job" \
  --cpus-per-task "$cpus" --wait >"$work/jobid" 2>"$work/submit.log" || { cat "$work/submit.log"; exit 1; }
farm_total=$(seconds "$start" "$(now)")
export_end=$(stat -c %.9Y "$work/job/job.sh")
export_total=$(seconds "$start" "$export_end")

# Every farm image is the local one.
for f in $(seq 1 "$frames"); do
  n=$(printf %04d "$f")
  idiff -q "$work/local/shot.$n.png" "$work/farm/shot.$n.png" >/dev/null || echo "frame $f differs from the local render"
done

# The controller's log has each task's start and end to the millisecond. A
# task is started by the main scheduler ("sched: Allocate JobId=...") or by
# the backfill scheduler ("_start_job: Started JobId=..."), and ends with
# "_job_complete: JobId=... done"; the same JobId=ARRAY_TASK(ID) names it in both.
read -r first_wait task_walls main_starts backfill_starts arrays array_gap < <(python3 - "$cluster/log/slurmctld.log" <<'EOF'
import re, sys
from datetime import datetime
submitted, starts, ends, by = None, {}, {}, {"main": 0, "backfill": 0}
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"^\[([^\]]+)\] (.*)$", line)
    if not m:
        continue
    t = datetime.fromisoformat(m.group(1)).timestamp()
    text = m.group(2)
    if submitted is None and "_slurm_rpc_submit_batch_job" in text:
        submitted = t
    s = re.search(r"(sched: Allocate|_start_job: Started) JobId=(\S+)", text)
    if s:
        starts.setdefault(s.group(2), t)
        by["main" if s.group(1).startswith("sched") else "backfill"] += 1
    e = re.search(r"_job_complete: JobId=(\S+) done", text)
    if e:
        ends[e.group(1)] = t
walls = [ends[j] - starts[j] for j in starts if j in ends]
# Arrays after the first wait for the one before: the gap from its last task's
# end to the next one's first start is what the split costs.
arrays = {}
for j, t in starts.items():
    a = arrays.setdefault(j.split("_")[0], [t, t])
    a[0] = min(a[0], t)
    a[1] = max(a[1], ends.get(j, t))
spans = sorted(arrays.values())
gaps = [b[0] - a[1] for a, b in zip(spans, spans[1:])]
print("%.3f %.3f %d %d %d %.3f" % (min(starts.values()) - submitted, sum(walls) / len(walls), by["main"],
                                   by["backfill"], len(spans), sum(gaps) / len(gaps) if gaps else 0))
EOF
)

# A package rendered alone with the task's threads: the task's work without the farm.
package=$work/job/frames/0001/frame_collected/frame.rib
start=$(now)
for f in $(seq 1 "$frames"); do
  "$vexo" render "$work/job/frames/$(printf %04d "$f")/frame_collected/frame.rib" -o "$work/alone.png" \
    --threads "$cpus" >/dev/null 2>&1
done
alone=$(echo "$(seconds "$start" "$(now)") / $frames" | bc -l)
package_size=$(du -sk "$(dirname "$package")" | cut -f1)

printf 'frames %d at %s, %d CPUs per task, %d cores\n' "$frames" "${size:-the scene size}" "$cpus" "$(nproc)"
printf 'local, one after another:      %8.2f s  (%.2f s a frame)\n' "$local_total" "$(echo "$local_total / $frames" | bc -l)"
printf 'farm, submit to last frame:    %8.2f s\n' "$farm_total"
printf '  export of the packages:      %8.2f s  (%.2f s a frame)\n' "$export_total" "$(echo "$export_total / $frames" | bc -l)"
printf '  submission to first task:    %8.2f s\n' "$first_wait"
printf '  task wall time, mean:        %8.2f s  (%d tasks started by the scheduler, %d by backfill)\n' \
  "$task_walls" "$main_starts" "$backfill_starts"
[ "$arrays" -gt 1 ] && printf '  %d arrays; from one array'"'"'s last task to the next one'"'"'s first: %.2f s\n' "$arrays" "$array_gap"
printf '  package rendered alone:      %8.2f s\n' "$alone"
printf '  overhead a task (start-up, package read, bookkeeping): %.2f s\n' "$(echo "$task_walls - $alone" | bc -l)"
printf 'package of a frame:            %8d KiB\n' "$package_size"
printf 'job folder after the job:      %8d KiB\n' "$(du -sk "$work/job" | cut -f1)"
