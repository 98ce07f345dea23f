#!/usr/bin/env bash
# One task of render-folder's job array: the project at index $SLURM_ARRAY_TASK_ID of the
# folder's project files in name order, rendered into $OUT (skipped when up to date).
#SBATCH --cpus-per-task=2
set -euo pipefail
mapfile -t files < <(find "$PROJECTS" -maxdepth 1 -name '*.montage.json' | LC_ALL=C sort)
project=${files[$SLURM_ARRAY_TASK_ID]}
echo "task $SLURM_ARRAY_TASK_ID (restart ${SLURM_RESTART_COUNT:-0}) on $(hostname): $project"
exec "$MONTAGE_HOST" batch "$project" --jobs 1 --out-dir "$OUT"
