#!/usr/bin/env bash
# The SMTP receiver against a private Postfix smtpd, both on loopback, driven
# by Postfix's smtp-source (GENERATORS processes sharing the sessions, one by
# default): messages per second at 1, 10, 50 and 200 sessions, a new
# connection per message, 2 KB each, to a list address whose sender and
# recipient pair is a loop exception. Our receiver runs alone (no incoming
# processing, no sending, no scheduler); Postfix keeps every message in its
# hold queue, so both store each message durably and deliver nothing. Every
# 4xx and 5xx reply is counted, and our stored rows must equal our 250s.
#
#   [GENERATORS=N] bench/smtp_receive.sh [MESSAGES_PER_RUN]      (default 2000; needs root)
#
# Needs root (Postfix's master runs as root and drops to the postfix user),
# the postfix package (smtp-source, smtpd) and build/bench from `make bench`.
set -euo pipefail
[[ $(id -u) -eq 0 ]] || { echo "smtp_receive: needs root (a private Postfix master runs as root)"; exit 1; }
top=$(cd "$(dirname "$0")/.." && pwd)
driver=$top/build/bench/bench/smtp_driver
[[ -x $driver ]] || { echo "smtp_receive: build the benchmarks first (make bench)"; exit 1; }
command -v smtp-source >/dev/null || PATH=$PATH:/usr/sbin
command -v smtp-source >/dev/null || { echo "smtp_receive: smtp-source missing (package postfix)"; exit 1; }
messages=${1:-2000}
work=$(mktemp -d /tmp/tovel_smtp_bench_XXXXXX)
chmod 755 "$work"  # the postfix user walks down to its queue
pf_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# Our receiver: a fresh database per run of sessions.
start_ours() {
  rm -rf "$work/db"; mkdir -p "$work/db"
  coproc OURS { exec "$driver" "$work/db" SmtpRecvPort=0 list=main "LoopExcept=bench@source.example-main@lists.example"; }
  our_port=""
  while read -r -u "${OURS[0]}" word service address port; do
    [[ $word == listener && $address == 127.0.0.1 ]] && our_port=$port
    [[ $word == ready ]] && break
  done
  [[ -n $our_port ]] || { echo "smtp_receive: our receiver did not start"; exit 1; }
}
stop_ours() {
  exec {OURS[1]}>&-
  wait "$OURS_PID" || true
}
our_rows() {
  /usr/bin/python3 -c 'import dbfread,sys; print(len(dbfread.DBF(sys.argv[1], load=True).records))' "$work/db/inmail.dbf"
}

# The private Postfix: its own configuration and queue, only an smtpd on
# loopback, every message put on hold.
pf=$work/postfix
start_postfix() {
  rm -rf "$pf"; mkdir -p "$pf/queue" "$pf/data"; chown postfix "$pf/data"
  cat >"$pf/main.cf" <<CF
compatibility_level = 3.6
queue_directory = $pf/queue
data_directory = $pf/data
mail_owner = postfix
setgid_group = postdrop
myhostname = bench.localdomain
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject
smtpd_recipient_restrictions = check_client_access static:HOLD
default_process_limit = 250
smtpd_client_connection_rate_limit = 0
CF
  awk -v port="$pf_port" '
    /^#/ || /^[ \t]/ || NF < 8 { print; next }
    $1 == "smtp" && $2 == "inet" { $1 = "127.0.0.1:" port }
    { $5 = "n"; print }' /etc/postfix/master.cf.proto >"$pf/master.cf"
  postfix -c "$pf" set-permissions >/dev/null 2>&1 || true
  postfix -c "$pf" start >/dev/null 2>&1
  for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/"$pf_port") 2>/dev/null && return 0
    sleep 0.2
  done
  echo "smtp_receive: the private Postfix did not start"; exit 1
}
stop_postfix() { postfix -c "$pf" stop >/dev/null 2>&1 || true; }
held() { find "$pf/queue/hold" -type f 2>/dev/null | wc -l; }

trap 'stop_postfix; rm -rf "$work"' EXIT

# One load: the sessions and messages split over GENERATORS smtp-source
# processes (at most one per session) started together; prints "SECONDS
# REFUSED", the seconds until the last of them ended (refusals are 4xx and
# 5xx replies). smtp-source ends its whole run at the first refusal with a
# "fatal:" line naming the reply, so a run with a refusal is void. Its -v
# trace of every reply would say no more, and at these rates writing it
# costs the load generator more than the servers take: one smtp-source with
# -v against smtp-sink reached about 3,600 messages a second at 50 sessions
# and 2,150 at 200. One smtp-source is one process with one event loop, and
# each command it sends to a server that runs a thread or a process per
# session wakes that session inside its write: against our receiver a
# single one is 60 to 80% busy at 50 and 200 sessions, and its turnaround
# grows with its load. GENERATORS=4 spreads that over four processes; with
# them, at 200 sessions a client that reconnects at once after its 221 can
# find the server still counting the session it left (see bench/README.md).
generators=${GENERATORS:-1}
run_source() {
  local port=$1 sessions=$2
  local count=$((generators < sessions ? generators : sessions))
  local start end i pids=()
  start=$(date +%s.%N)
  for ((i = 0; i < count; i++)); do
    smtp-source -c -s "$(((sessions + i) / count))" -m "$(((messages + i) / count))" -l 2048 \
      -f bench@source.example -t main@lists.example 127.0.0.1:"$port" >"$work/source-$i.log" 2>&1 &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || true; done
  end=$(date +%s.%N)
  local refused
  refused=$(cat "$work"/source-*.log | grep -cE 'fatal: .*[45][0-9][0-9] ' || true)
  rm -f "$work"/source-*.log
  echo "$(echo "$end - $start" | bc -l) $refused"
}

printf '%-9s %14s %10s %14s %10s %8s\n' sessions "tovel msg/s" refused "postfix msg/s" refused ratio
for sessions in 1 10 50 200; do
  start_ours
  read -r ours_s ours_refused < <(run_source "$our_port" "$sessions")
  stop_ours
  rows=$(our_rows)
  accepted=$((messages - ours_refused))
  [[ $rows -eq $accepted ]] || echo "smtp_receive: $rows rows stored for $accepted messages answered 250 at $sessions sessions"
  start_postfix
  read -r pf_s pf_refused < <(run_source "$pf_port" "$sessions")
  sleep 1
  pf_held=$(held)
  stop_postfix
  ours_rate=$(echo "$messages / $ours_s" | bc -l)
  pf_rate=$(echo "$messages / $pf_s" | bc -l)
  printf '%-9s %14.0f %10s %14.0f %10s %8.2f   (rows %s, held %s)\n' "$sessions" "$ours_rate" "$ours_refused" \
    "$pf_rate" "$pf_refused" "$(echo "$ours_rate / $pf_rate" | bc -l)" "$rows" "$pf_held"
done
