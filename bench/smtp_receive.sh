#!/usr/bin/env bash
# The SMTP receiver against a private Postfix smtpd, both on loopback, driven
# by Postfix's smtp-source (GENERATORS processes sharing the sessions, four by
# default): messages per second at 1, 10, 50 and 200 sessions, a new
# connection per message, 2 KB each, to a list address whose sender and
# recipient pair is a loop exception. Our receiver runs alone (no incoming
# processing, no sending, no scheduler); Postfix keeps every message in its
# hold queue, so both store each message durably and deliver nothing. Every
# 4xx and 5xx reply is counted, and our stored rows must equal our 250s.
# Each number of sessions is measured ROUNDS times (3 by default), the two
# servers taking turns to go first; the table gives each server's median
# rate, the ratio of the medians and every round's own ratio. On a virtual
# machine whose pace moves twofold within a minute a single run of a
# second or less says little.
#
#   [GENERATORS=N] [ROUNDS=N] bench/smtp_receive.sh [MESSAGES_PER_RUN]      (default 2000; needs root)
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
# grows with its load. One alone held our receiver to about 3,200 messages a
# second at 50 sessions where four took it to 4,600 in the same run, while
# Postfix's rate was the same with one or four (about 1,800): with one, the
# ratio measured the generator. Hence four by default (GENERATORS=1 gives
# the single one).
generators=${GENERATORS:-4}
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

rounds=${ROUNDS:-3}
median() {
  (($#)) || { echo 0; return; }
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One run of each server; sets ours_rate/pf_rate ("void" when a refusal
# ended the run early) and adds to the refusal counts.
measure_ours() {
  start_ours
  read -r ours_s ours_refused < <(run_source "$our_port" "$sessions")
  stop_ours
  ours_refused_all=$((ours_refused_all + ours_refused))
  # smtp-source stops at its first refusal, so a void run sent fewer
  # messages than it was given and its rows are not counted against them.
  if ((ours_refused > 0)); then
    ours_rate=void
    return
  fi
  local rows
  rows=$(our_rows)
  [[ $rows -eq $messages ]] || echo "smtp_receive: $rows rows stored for $messages messages answered 250 at $sessions sessions"
  ours_rate=$(echo "$messages / $ours_s" | bc -l)
}
measure_postfix() {
  start_postfix
  read -r pf_s pf_refused < <(run_source "$pf_port" "$sessions")
  sleep 1
  local pf_held
  pf_held=$(held)
  stop_postfix
  pf_refused_all=$((pf_refused_all + pf_refused))
  if ((pf_refused > 0)); then
    pf_rate=void
    return
  fi
  [[ $pf_held -eq $messages ]] || echo "smtp_receive: Postfix held $pf_held of $messages messages at $sessions sessions"
  pf_rate=$(echo "$messages / $pf_s" | bc -l)
}

printf '%-9s %14s %10s %14s %10s %8s   %s\n' sessions "tovel msg/s" refused "postfix msg/s" refused ratio "each round"
for sessions in 1 10 50 200; do
  ours_rates=() pf_rates=() each=()
  ours_refused_all=0 pf_refused_all=0
  for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then measure_ours; measure_postfix; else measure_postfix; measure_ours; fi
    [[ $ours_rate != void ]] && ours_rates+=("$ours_rate")
    [[ $pf_rate != void ]] && pf_rates+=("$pf_rate")
    if [[ $ours_rate == void || $pf_rate == void ]]; then
      each+=(void)
    else
      each+=("$(printf '%.2f' "$(echo "$ours_rate / $pf_rate" | bc -l)")")
    fi
  done
  ours_median=$(median "${ours_rates[@]}")
  pf_median=$(median "${pf_rates[@]}")
  ratio=0
  [[ $pf_median != 0 ]] && ratio=$(echo "$ours_median / $pf_median" | bc -l)
  printf '%-9s %14.0f %10s %14.0f %10s %8.2f   %s\n' "$sessions" "$ours_median" "$ours_refused_all" \
    "$pf_median" "$pf_refused_all" "$ratio" "${each[*]}"
done
