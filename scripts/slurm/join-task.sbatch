#!/usr/bin/env bash
# render-segments' last job: the segments in $PARTS joined into $OUT with the project's
# sound, then removed.
#SBATCH --cpus-per-task=1
set -euo pipefail
parts=()
for ((k = 1; k <= COUNT; k++)); do parts+=("$PARTS/part-$k.mp4"); done
"$MONTAGE_HOST" join "${parts[@]}" --out "$OUT"
rm -f "${parts[@]}"
