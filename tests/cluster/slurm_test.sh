#!/usr/bin/env bash
# The Slurm scripts on a real single-node cluster started for the test (local-cluster):
# a job array over a folder of four projects, a long project as four segments and their
# join (after the segments succeeded), and an array task cancelled half-way that leaves
# no file behind and completes when requeued.
#
#   slurm_test.sh MONTAGE_HOST PLUGIN_DIR FFPROBE SOURCE_DIR WORK_DIR
#
# Exits 77 (skipped) when Slurm or munge is not installed.
set -euo pipefail
host=$1 plugins=$2 ffprobe=$3 source=$4 work=$5
slurm=$source/scripts/slurm
export PATH=$PATH:/usr/sbin

for program in munged slurmctld slurmd sbatch; do
  if ! command -v "$program" >/dev/null; then
    echo "SKIPPED: $program is not installed; scripts/install-deps installs Slurm (slurm-wlm munge)"
    exit 77
  fi
done

fail() {
  echo "FAILED: $*" >&2
  for log in "$cluster"/slurmctld.log "$cluster"/slurmd.log; do
    echo "== $log (last lines)" >&2
    tail -n 25 "$log" >&2 || true
  done
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
cluster=$work/cluster
trap '"$slurm/local-cluster" stop "$cluster"' EXIT
export "$("$slurm/local-cluster" start "$cluster")"
export MONTAGE_HOST=$host MONTAGE_PLUGIN_PATH=$plugins
# Two tasks at a time on two cores.
one_core=(--cpus-per-task=1)

# Waits until none of the jobs is pending or running, within `seconds`.
wait_jobs() {
  local seconds=$1
  shift
  local ids
  ids=$(IFS=,; echo "$*")
  local deadline=$((SECONDS + seconds))
  while [ -n "$(squeue -h -j "$ids" -t PD,R,CG,CF,S -o %i 2>/dev/null)" ]; do
    [ $SECONDS -lt $deadline ] || fail "jobs $ids still running after $seconds s: $(squeue -j "$ids")"
    sleep 0.5
  done
}

# Every task of job $1 completed.
completed() {
  local states
  states=$(scontrol show job "$1" | grep -o 'JobState=[A-Z_]*' | sort | uniq -c)
  echo "job $1: $states"
  ! scontrol show job "$1" | grep -o 'JobState=[A-Z_]*' | grep -qv COMPLETED
}

frames() {
  "$ffprobe" -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"
}

project() { # SIZE FPS SECONDS
  local a b
  a=$(echo "$3" | awk '{print $1 / 2}')
  b=$(echo "$3" | awk '{print ($1 - 1) / 2}')
  cat <<JSON
{"version": 1, "output": {"size": "$1", "fps": $2},
 "scenes": [{"title": "Slurm", "seconds": 2},
            {"template": "Brisolen", "inputs": 16, "seconds": $a, "transition": {"kind": "crossfade", "seconds": 1}},
            {"template": "Wistaro", "inputs": 3, "seconds": $b, "transition": {"kind": "fade", "seconds": 0.5}}]}
JSON
}

mkdir -p "$work/projects" "$work/long" "$work/slow"
for name in a b c d; do project 64x36 10 3 >"$work/projects/$name.montage.json"; done
project 64x36 10 20 >"$work/long/long.montage.json"
project 640x360 30 12 >"$work/slow/slow.montage.json"

# The folder as a job array, the long project as segments and a join.
array=$("$slurm/render-folder" "$work/projects" "$work/videos" "${one_core[@]}")
read -r segments join < <("$slurm/render-segments" "$work/long/long.montage.json" 4 "$work/long.mp4" "${one_core[@]}")
echo "array $array, segments $segments, join $join"

# A task cancelled while it writes its video, then requeued.
slow=$("$slurm/render-folder" "$work/slow" "$work/slow-videos" "${one_core[@]}")
deadline=$((SECONDS + 60))
until compgen -G "$work/slow-videos/.slow.mp4.*" >/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "the slow render never started writing: $(cat "$work"/slow-videos/logs/* 2>/dev/null)"
  sleep 0.2
done
scancel "${slow}_0"
wait_jobs 30 "$slow"
[ ! -e "$work/slow-videos/slow.mp4" ] || fail "a cancelled render left slow.mp4"
leftovers=$(find "$work/slow-videos" -maxdepth 1 -name '.slow.mp4.*')
[ -z "$leftovers" ] || fail "a cancelled render left $leftovers"
echo "cancelled ${slow}_0 half-way: nothing left behind"
# Requeued once Slurm has finished with it (no longer completing), as after a preemption.
# slurmd may still hold the cancelled job's id as killed for a moment and refuse to
# launch it again ("already killed"): the task then fails without starting, and is
# requeued once more, as a cluster's administrator would.
requeue_slow() {
  local deadline=$((SECONDS + 30))
  until scontrol show job "${slow}_0" | grep -Eq 'JobState=(CANCELLED|FAILED) '; do
    [ $SECONDS -lt $deadline ] || fail "the cancelled task never settled: $(scontrol show job "${slow}_0")"
    sleep 0.2
  done
  scontrol requeue "${slow}_0"
  # A requeued job waits a while before it may start again; it may start now.
  until scontrol show job "${slow}_0" | grep -q 'JobState=PENDING'; do sleep 0.2; done
  scontrol update jobid="${slow}_0" StartTime=now
}
requeue_slow
for attempt in 1 2; do
  wait_jobs 100 "$slow"
  scontrol show job "${slow}_0" | grep -q 'JobState=FAILED ' || break
  grep -q "already killed" "$cluster/slurmd.log" || break
  echo "slurmd refused to launch the requeued task (attempt $attempt): requeued again"
  requeue_slow
done

wait_jobs 100 "$array" "$segments" "$join" "$slow"
cat "$work"/videos/logs/* "$work"/slow-videos/logs/* >"$work/task-logs.txt" 2>/dev/null || true
completed "$array" || fail "array tasks did not all complete: $(cat "$work/task-logs.txt")"
completed "$segments" || fail "segments did not all complete: $(cat "$work"/.long.mp4.parts/logs/*)"
completed "$join" || fail "the join did not complete: $(cat "$work"/.long.mp4.parts/logs/join.log)"
completed "$slow" || fail "the requeued task did not complete: $(cat "$work/task-logs.txt")"

for name in a b c d; do
  [ "$(frames "$work/videos/$name.mp4")" = 30 ] || fail "$name.mp4 does not hold 30 frames"
done
[ "$(frames "$work/long.mp4")" = 200 ] || fail "long.mp4 does not hold 200 frames"
[ "$(frames "$work/slow-videos/slow.mp4")" = 360 ] || fail "slow.mp4 does not hold 360 frames"
grep -Eq "restart [1-9]" "$work"/slow-videos/logs/* || fail "the slow task did not run a second time"
[ -z "$(find "$work/.long.mp4.parts" -name 'part-*.mp4')" ] || fail "the join left its parts"
echo "all outputs complete"
