# The mail exchangers of the delivery benchmarks, sourced by bench/fanout and
# bench/delivery-vs-postfix. The domains d0$SUFFIX ... d(N-1)$SUFFIX get MX
# and A records that spread them over EXCHANGERS Postfix smtp-sink processes
# on 127.0.0.2, 127.0.0.3, ... port 25 (domain k on the (k mod EXCHANGERS)-th
# address). One smtp-sink is one process with one event loop: a sender that
# opens a session per recipient keeps it busy for all 10,000 of them, so with
# a single exchanger the sink's own processor time, not the sender, sets the
# pace. The scripts print the sinks' processor time beside each run.

exchanger_address() { echo "127.0.0.$((2 + $1))"; }

# exchanger_zone DOMAINS SUFFIX EXCHANGERS: the zone file lines.
exchanger_zone() {
  local k
  for ((k = 0; k < $1; k++)); do
    echo "d$k$2 MX 10 mx.d$k$2"
    echo "mx.d$k$2 A $(exchanger_address $((k % $3)))"
  done
}

sink_pids=()

# sinks_up EXCHANGERS GREETING OUTPUT ARGS...: one smtp-sink per exchanger
# address, greeting with GREETING (so that another server on an address is
# noticed), its output to OUTPUT with "%N" replaced by the sink's number, and
# ARGS before the address (again "%N" replaced). Fails when an address is held.
sinks_up() {
  local count=$1 greeting=$2 output=$3 j address reply
  shift 3
  sink_pids=()
  for ((j = 0; j < count; j++)); do
    address=$(exchanger_address "$j")
    for _ in $(seq 300); do (exec 3<>/dev/tcp/"$address"/25) 2>/dev/null || break; sleep 0.2; done
    smtp-sink -u postfix -h "$greeting" "${@//%N/$j}" "$address:25" 1024 >"${output//%N/$j}" 2>&1 &
    sink_pids+=($!)
  done
  for ((j = 0; j < count; j++)); do
    address=$(exchanger_address "$j")
    for _ in $(seq 100); do (exec 3<>/dev/tcp/"$address"/25) 2>/dev/null && break; sleep 0.1; done
    reply=""
    { exec 3<>/dev/tcp/"$address"/25 && read -r -t 5 reply <&3; } 2>/dev/null || true
    exec 3>&- 3<&-
    [[ $reply == *"$greeting"* ]] || { echo "exchangers: another server holds $address:25"; return 1; }
  done
}

# The processor seconds the sinks have used so far.
sinks_cpu() {
  local ticks=0 pid user system
  for pid in "${sink_pids[@]}"; do
    read -r user system < <(awk '{ print $14, $15 }' "/proc/$pid/stat" 2>/dev/null || echo "0 0")
    ticks=$((ticks + user + system))
  done
  echo "$ticks / $(getconf CLK_TCK)" | bc -l
}

# Whether every sink is still running.
sinks_alive() {
  local pid
  for pid in "${sink_pids[@]}"; do kill -0 "$pid" 2>/dev/null || return 1; done
}

sinks_down() {
  local pid
  for pid in "${sink_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sink_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  sink_pids=()
}
