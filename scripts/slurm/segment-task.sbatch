#!/usr/bin/env bash
# One task of render-segments' job array: segment $SLURM_ARRAY_TASK_ID of $COUNT of
# $PROJECT into $PARTS.
#SBATCH --cpus-per-task=2
set -euo pipefail
echo "segment $SLURM_ARRAY_TASK_ID of $COUNT (restart ${SLURM_RESTART_COUNT:-0}) on $(hostname): $PROJECT"
exec "$MONTAGE_HOST" render "$PROJECT" --segment "$SLURM_ARRAY_TASK_ID/$COUNT" \
  --out "$PARTS/part-$SLURM_ARRAY_TASK_ID.mp4"
