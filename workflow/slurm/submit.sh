#!/usr/bin/env bash
# Snakemake's cluster submission: sends the job script (the last argument) to
# sbatch with the rule's CPUs, memory and time, and prints the job's id,
# which status.sh is asked about. An empty partition or account leaves the
# choice to Slurm (SBATCH_PARTITION, SBATCH_ACCOUNT, then its defaults).
#   submit.sh --rule=R --threads=N --mem-mb=M --runtime=MIN [--partition=P] [--account=A] JOBSCRIPT
set -euo pipefail
args=(--parsable --export=ALL)
rule=job
for a in "${@:1:$#-1}"; do
  case $a in
    --rule=*) rule=${a#*=} ;;
    --threads=*) args+=("--cpus-per-task=${a#*=}") ;;
    --mem-mb=*) args+=("--mem=${a#*=}M") ;;
    --runtime=*) args+=("--time=${a#*=}") ;;
    --partition=?*) args+=("--partition=${a#*=}") ;;
    --account=?*) args+=("--account=${a#*=}") ;;
    --partition= | --account=) ;;
    *) echo "submit.sh: unknown option $a" >&2; exit 2 ;;
  esac
done
script=${!#}
# Slurm's own output of a job, beside Snakemake's logs of the run.
mkdir -p logs/slurm
id=$(sbatch "${args[@]}" --job-name="smk-$rule" --output="logs/slurm/%j-$rule.out" "$script")
echo "${id%%;*}"   # "id;cluster" on a federation
