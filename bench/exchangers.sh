# The mail exchangers of the delivery benchmarks, sourced by bench/fanout
# (which takes only the addresses and the zone, and runs counting sinks of its
# own, bench/counting_sink.py) and bench/delivery-vs-postfix. The domains
# d0$SUFFIX ... d(N-1)$SUFFIX get MX and A records that spread them over
# EXCHANGERS addresses 127.0.0.2, 127.0.0.3, ... port 25 (domain k on the
# (k mod EXCHANGERS)-th address), each served here by a Postfix smtp-sink. One smtp-sink is one process with one event loop: a sender that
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
reader_pids=()
sink_status_files=()

# The reader of one sink's counter (smtp-sink -c prints "sess=N quit=N mesg=N"
# and a carriage return after every session end and every message, flushed
# even into a pipe). It keeps, in the status file named by its argument,
# "MESSAGES SESSIONS FIRST LAST": the counts and the times (seconds since the
# epoch) of the first and the last message, written at most every 50 ms while
# events come and once more at the end of the input.
#
# The reader never waits on the pipe: it sleeps 2 ms, then takes whatever the
# pipe holds, and a message's time is that of the read that found it (at most
# about 2 ms late, alike for both servers). A reader that waited on the pipe
# had the sink wake it at every counter line, and that wake-up, charged to the
# sink, was about a seventh of a single sink's processor time with a session
# per recipient: the instrument loaded the side that makes 10,000 transactions
# (ours) and not the side that makes 200 (Postfix). Counting costs the sink
# nothing per message beyond the counter line, where a dump file per
# transaction (-d) costs it about 40% more processor time per transaction.
sink_reader_program='
import os, sys, time
status = sys.argv[1]
messages = sessions = 0
first = last = written = 0.0
rest = b""
def write():
    with open(status + ".new", "w") as out:
        out.write(f"{messages} {sessions} {first:.6f} {last:.6f}\n")
    os.replace(status + ".new", status)
write()
os.set_blocking(0, False)
dirty = False
while True:
    time.sleep(0.002)
    try:
        chunk = os.read(0, 1 << 20)
    except BlockingIOError:
        chunk = None
    now = time.time()
    if chunk == b"":
        break
    if chunk:
        records = (rest + chunk).split(b"\r")
        rest = records.pop()
        if records:
            # The counters only grow: the newest record holds them all.
            fields = dict(f.split(b"=", 1) for f in records[-1].split() if b"=" in f)
            count = int(fields.get(b"mesg", 0))
            if count > messages:
                messages, last = count, now
                first = first or now
            sessions = int(fields.get(b"sess", sessions))
            dirty = True
    if dirty and (not chunk or now - written >= 0.05):
        write()
        written, dirty = now, False
write()
'

# sinks_up EXCHANGERS GREETING STATUS ARGS...: one counting smtp-sink (-c) per
# exchanger address, greeting with GREETING (so that another server on an
# address is noticed), its counter read by a reader that keeps the status
# file STATUS ("%N" replaced by the sink's number; see sink_reader_program),
# and ARGS before the address (again "%N" replaced). Fails when an address is
# held.
sinks_up() {
  local count=$1 greeting=$2 status=$3 j address reply file
  shift 3
  sink_pids=()
  reader_pids=()
  sink_status_files=()
  for ((j = 0; j < count; j++)); do
    address=$(exchanger_address "$j")
    for _ in $(seq 300); do (exec 3<>/dev/tcp/"$address"/25) 2>/dev/null || break; sleep 0.2; done
    file=${status//%N/$j}
    sink_status_files+=("$file")
    rm -f "$file.pipe"
    mkfifo "$file.pipe"
    /usr/bin/python3 -c "$sink_reader_program" "$file" <"$file.pipe" &
    reader_pids+=($!)
    smtp-sink -u postfix -h "$greeting" -c "${@//%N/$j}" "$address:25" 1024 >"$file.pipe" 2>"$file.err" &
    sink_pids+=($!)
  done
  for ((j = 0; j < count; j++)); do
    address=$(exchanger_address "$j")
    for _ in $(seq 100); do (exec 3<>/dev/tcp/"$address"/25) 2>/dev/null && break; sleep 0.1; done
    reply=""
    { exec 3<>/dev/tcp/"$address"/25 && read -r -t 5 reply <&3; } 2>/dev/null || true
    exec 3>&- 3<&-
    [[ $reply == *"$greeting"* ]] || { echo "exchangers: another server holds $address:25"; return 1; }
    for _ in $(seq 100); do [[ -e ${sink_status_files[j]} ]] && break; sleep 0.05; done
  done
}

# The status files of the last sinks_up summed up (also after sinks_down):
# "MESSAGES SESSIONS FIRST LAST", FIRST the earliest first message and LAST
# the latest last one.
sinks_status() {
  awk 'FNR == 1 { m += $1; s += $2; if ($3 > 0 && (f == 0 || $3 < f)) f = $3; if ($4 > l) l = $4 }
       END { printf "%d %d %.6f %.6f\n", m, s, f, l }' "${sink_status_files[@]}"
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

# Ends the sinks; their readers end with their input, their status final.
sinks_down() {
  local pid
  for pid in "${sink_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sink_pids[@]}" "${reader_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  sink_pids=()
  reader_pids=()
}
