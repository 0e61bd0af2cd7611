#!/usr/bin/env bash
# Snakemake's cluster status: running, success or failed for a Slurm job id,
# from scontrol, which every Slurm installation has (sacct only where the
# accounting database is set up; it is asked only once scontrol no longer
# knows the job). A job that can never start is cancelled and failed.
#   status.sh JOBID
set -uo pipefail
id=$1
for attempt in 1 2 3; do
  if out=$(scontrol show job -o "$id" 2>&1); then
    state=$(grep -o 'JobState=[A-Z_]*' <<<"$out" | head -1)
    state=${state#JobState=}
    reason=$(grep -o 'Reason=[A-Za-z_]*' <<<"$out" | head -1)
    reason=${reason#Reason=}
    break
  fi
  # A job finished long ago is forgotten: ask the accounting database.
  if grep -q "Invalid job id" <<<"$out"; then
    state=$(sacct -j "$id" -X -n -P -o State 2>/dev/null | head -1 | cut -d' ' -f1)
    if [ -z "$state" ]; then
      echo "status.sh: Slurm no longer knows job $id and has no accounting to ask (raise MinJobAge)" >&2
      echo failed
      exit 0
    fi
    break
  fi
  sleep "$attempt"   # the controller busy: ask again
done
# A job that Slurm holds for a reason that time cannot change (it asks for
# more than its partition, its account or its QOS ever allows) would keep the
# workflow waiting for ever: it is cancelled and fails, saying why.
if [ "${state:-}" = PENDING ]; then
  case ${reason:-} in
    PartitionConfig | PartitionNodeLimit | PartitionTimeLimit | BadConstraints | InvalidAccount | InvalidQOS | *PerJob*)
      name=$(grep -o 'JobName=[^ ]*' <<<"$out" | head -1)
      echo "status.sh: Slurm job $id (${name#JobName=}) can never start ($reason: it asks for more than its partition" \
        "or account allows); cancelled. Lower what its rule asks for: --set-threads, --set-resources, --max-threads" >&2
      scancel "$id" 2>/dev/null || true
      echo failed
      exit 0 ;;
  esac
fi
case ${state:-} in
  COMPLETED) echo success ;;
  PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | REQUEUED | REQUEUE_FED | REQUEUE_HOLD | RESIZING | \
    SIGNALING | STAGE_OUT | RESV_DEL_HOLD | STOPPED | "") echo running ;;
  *) echo failed ;;   # FAILED, CANCELLED, TIMEOUT, OUT_OF_MEMORY, NODE_FAIL, PREEMPTED, BOOT_FAIL, DEADLINE, SPECIAL_EXIT
esac
