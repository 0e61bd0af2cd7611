#!/usr/bin/env bash
# A one-node Slurm cluster on 127.0.0.1 whose whole state lives in one
# folder: munged with its own key and socket, slurmctld and slurmd from a
# generated slurm.conf, no accounting database (as on many small clusters).
#   slurm_cluster.sh start DIR   starts it; prints the SLURM_CONF to export
#   slurm_cluster.sh stop DIR    stops what start started in DIR
# Status 77 from start: Slurm or munge is not installed here.
set -euo pipefail
what=${1:-} dir=${2:-}
[ -n "$what" ] && [ -n "$dir" ] || { echo "usage: slurm_cluster.sh start|stop DIR" >&2; exit 2; }

stop() {
  local d=$1
  if [ -f "$d/slurm.conf" ]; then
    SLURM_CONF="$d/slurm.conf" scontrol shutdown >/dev/null 2>&1 || true
    for pid in "$d/slurmd.pid" "$d/slurmctld.pid"; do
      [ -f "$pid" ] && kill "$(cat "$pid")" 2>/dev/null || true
    done
  fi
  [ -S "$d/munge/socket" ] && munged -s --socket="$d/munge/socket" >/dev/null 2>&1 || true
  [ -f "$d/munge/munged.pid" ] && kill "$(cat "$d/munge/munged.pid")" 2>/dev/null || true
  return 0
}

if [ "$what" = stop ]; then
  stop "$dir"
  exit 0
fi
[ "$what" = start ] || { echo "usage: slurm_cluster.sh start|stop DIR" >&2; exit 2; }
for p in munged slurmctld slurmd sbatch squeue scontrol; do
  command -v "$p" >/dev/null || [ -x "/usr/sbin/$p" ] || { echo "slurm_cluster.sh: $p is not installed" >&2; exit 77; }
done
export PATH="$PATH:/usr/sbin"
mkdir -p "$dir"
dir=$(realpath "$dir")
stop "$dir"
rm -rf "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"
mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"
chmod 700 "$dir/munge" "$dir/state" "$dir/log"
head -c 1024 /dev/urandom >"$dir/munge/key"
chmod 400 "$dir/munge/key"
# --force: the test may run as root, which munged refuses by default.
munged --force --socket="$dir/munge/socket" --key-file="$dir/munge/key" --log-file="$dir/log/munged.log" \
  --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/seed"

# Free ports: the default ones may belong to a real cluster on this machine.
port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
user=$(id -un)
memory=$(awk '/MemTotal/ {print int($2 / 1024 / 2)}' /proc/meminfo)
cat >"$dir/slurm.conf" <<EOF
ClusterName=local
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$(port)
SlurmdPort=$(port)
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$dir/munge/socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
# Finished jobs stay known to scontrol for an hour: the test counts them.
MinJobAge=3600
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$memory State=UNKNOWN
PartitionName=local Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$dir/slurm.conf"
slurmctld -i
slurmd
for _ in $(seq 100); do
  sinfo -h -o %t 2>/dev/null | grep -q idle && { echo "$SLURM_CONF"; exit 0; }
  sleep 0.1
done
echo "slurm_cluster.sh: the node did not come up; see $dir/log" >&2
stop "$dir"
exit 1
