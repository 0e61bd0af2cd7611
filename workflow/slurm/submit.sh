#!/usr/bin/env bash
# Snakemake's cluster submission: sends the job script (the last argument) to
# sbatch with the rule's CPUs, memory and time, and prints the job's id,
# which status.sh is asked about. An empty partition or account leaves the
# choice to Slurm (SBATCH_PARTITION, SBATCH_ACCOUNT, then its defaults).
# A job that asks for more CPUs or memory than any node of its partition has
# would wait in the queue for ever (Slurm holds it, "PartitionConfig"): it is
# capped to the partition's largest node instead, with a note on standard
# error naming the rule and how to choose lower figures oneself.
#   submit.sh --rule=R --threads=N --mem-mb=M --runtime=MIN [--partition=P] [--account=A] JOBSCRIPT
set -euo pipefail
args=(--parsable --export=ALL)
rule=job threads=1 mem= partition=
for a in "${@:1:$#-1}"; do
  case $a in
    --rule=*) rule=${a#*=} ;;
    --threads=*) threads=${a#*=} ;;
    --mem-mb=*) mem=${a#*=} ;;
    --runtime=*) args+=("--time=${a#*=}") ;;
    --partition=?*) partition=${a#*=}; args+=("--partition=$partition") ;;
    --account=?*) args+=("--account=${a#*=}") ;;
    --partition= | --account=) ;;
    *) echo "submit.sh: unknown option $a" >&2; exit 2 ;;
  esac
done
case $threads$mem in *[!0-9]* | '') echo "submit.sh: --threads and --mem-mb need whole numbers" >&2; exit 2 ;; esac
script=${!#}

# The nodes of the partition the job goes to (the one named, else Slurm's
# SBATCH_PARTITION, else the default one, which sinfo marks with "*"): CPUs
# and memory (MB) of each. Where sinfo cannot tell, the job goes as asked.
partition=${partition:-${SBATCH_PARTITION:-}}
nodes=$(sinfo -h -N -o '%P %c %m' 2>/dev/null |
  awk -v p="$partition" '(p == "" && $1 ~ /\*$/) || $1 == p || $1 == p "*" { print $2, $3 }') || nodes=
if [ -n "$nodes" ]; then
  # The node that keeps most of the request (one that holds it all keeps it
  # all), and what the request becomes there; no memory asked, none capped.
  read -r fits cpus memory < <(awk -v c="$threads" -v m="${mem:-0}" '
    { nc = $1 + 0; nm = $2 + 0
      kc = c < nc ? c : nc; km = m < nm ? m : nm
      score = (c > 0 ? kc / c : 1) + (m > 0 ? km / m : 1)
      if (NR == 1 || score > best) { best = score; bc = kc; bm = km; bn = nc; bmem = nm } }
    END { print (bc == c && bm == m) ? "yes" : bn "/" bmem, bc, bm }' <<<"$nodes")
  if [ "$fits" != yes ]; then
    echo "submit.sh: rule $rule asks for $threads CPUs and ${mem:-0} MB, which no node of partition" \
      "${partition:-(the default)} has; on the nearest (${fits%/*} CPUs, ${fits#*/} MB) it asks Slurm for $cpus CPUs" \
      "and $memory MB instead. To choose: --set-threads $rule=N, --set-resources $rule:mem_mb=M, --max-threads N" >&2
    threads=$cpus
    [ -n "$mem" ] && mem=$memory
  fi
fi
args+=("--cpus-per-task=$threads")
[ -n "$mem" ] && args+=("--mem=${mem}M")

# Slurm's own output of a job, beside Snakemake's logs of the run.
mkdir -p logs/slurm
id=$(sbatch "${args[@]}" --job-name="smk-$rule" --output="logs/slurm/%j-$rule.out" "$script")
echo "${id%%;*}"   # "id;cluster" on a federation
