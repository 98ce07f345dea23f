# shellcheck shell=bash
# What the Slurm scripts share; sourced, not run.
#
# MONTAGE_HOST   the montage-host program every node runs (default: montage-host on PATH).
#                Give an absolute path on shared storage, or install it on every node.
# MONTAGE_PLUGIN_PATH, when set, is where every node finds the plug-ins.
#
# Every path (projects, their media, outputs) must be on storage every node sees under
# the same name: a project records its media relative to itself, and a segment records
# its project's absolute path for the join.
MONTAGE_HOST=${MONTAGE_HOST:-montage-host}

# sbatch; prints the job id alone (without a cluster name).
submit() {
  sbatch --parsable "$@" | cut -d';' -f1
}

die() {
  echo "$(basename "$0"): $*" >&2
  exit 2
}
