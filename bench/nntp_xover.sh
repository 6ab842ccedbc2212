#!/usr/bin/env bash
# bench/nntp_xover.sh: the news-reader benchmark, our server beside a private
# INN in the same run. Installs Debian's inn2 when it is missing (its own
# service is never started), makes a throw-away INN under a temporary
# directory (own inn.conf, tradindexed overview, loopback port only), starts
# innd there as the news user, and hands its port to bench/nntp_xover, which
# feeds both servers the same postings and times the same commands on both,
# in rounds that alternate which server goes first. INN is set up as its
# users who serve large groups run it (inn.conf(5)): no check of the spool
# for every overview line (nnrpdcheckart), tradindexed overview (the method
# its documentation calls fast for readers), overview and articles mapped.
# The temporary INN is stopped and removed at the end.
# Usage: bench/nntp_xover.sh [program] [postings] [rounds]
set -euo pipefail

program=${1:-build/bench/bench/nntp_xover}
postings=${2:-10000}
rounds=${3:-5}
port=${INN_PORT:-11119}
bin=/usr/lib/news/bin

install_inn() {
  [[ "$(dpkg-query -W -f='${Status}' inn2 2>/dev/null || true)" == "install ok installed" ]] && return 0
  local sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # The package's own service must never start: only the private copy runs.
  "${sudo_cmd[@]}" apt-get install -y -o Dpkg::Options::=--force-confnew inn2 || true
  # On a machine without a domain name its configuration step stops until
  # inn.conf names one; an unconfigured local MTA can stop it once more.
  if ! grep -q '^domain:' /etc/news/inn.conf 2>/dev/null; then
    [[ -f /etc/news/inn.conf ]] || "${sudo_cmd[@]}" cp /etc/news/inn.conf.dpkg-dist /etc/news/inn.conf
    "${sudo_cmd[@]}" sed -i 's/^#* *domain:.*/domain:                 localdomain/' /etc/news/inn.conf
    grep -q '^domain:' /etc/news/inn.conf || echo "domain: localdomain" | "${sudo_cmd[@]}" tee -a /etc/news/inn.conf >/dev/null
  fi
  "${sudo_cmd[@]}" dpkg --configure -a || "${sudo_cmd[@]}" dpkg --configure -a
  [[ "$(dpkg-query -W -f='${Status}' inn2)" == "install ok installed" ]]
}

install_inn
[[ $(id -u) -eq 0 ]] || { echo "nntp_xover.sh: run as root (innd runs as the news user)" >&2; exit 1; }

dir=$(mktemp -d /tmp/tovel_inn_XXXXXX)
innd_pid=
cleanup() {
  [[ -n "$innd_pid" ]] && kill "$innd_pid" 2>/dev/null && wait "$innd_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir"/{etc,db,run,log,tmp,spool/articles,spool/overview,spool/incoming/bad,spool/outgoing,spool/archive}
# The system's defaults, with every path, the port and the overview method
# of the private copy in place of theirs.
grep -vE '^(pathnews|pathbin|pathdb|pathetc|pathrun|pathlog|pathtmp|pathspool|patharticles|pathoverview|pathincoming|pathoutgoing|patharchive|pathcontrol|pathfilter|pathhttp|port|bindaddress|ovmethod|hismethod|enableoverview|artcutoff|domain|pathhost|server|nnrpdflags|nnrpdloadlimit|nnrpdcheckart|tradindexedmmap|articlemmap|status|timer|doinnwatch|logstatus):' \
  /etc/news/inn.conf >"$dir/etc/inn.conf"
cat >>"$dir/etc/inn.conf" <<EOF
pathnews: $dir
pathbin: $bin
pathfilter: $bin/filter
pathcontrol: $bin/control
pathdb: $dir/db
pathetc: $dir/etc
pathrun: $dir/run
pathlog: $dir/log
pathhttp: $dir/log
pathtmp: $dir/tmp
pathspool: $dir/spool
patharticles: $dir/spool/articles
pathoverview: $dir/spool/overview
pathincoming: $dir/spool/incoming
pathoutgoing: $dir/spool/outgoing
patharchive: $dir/spool/archive
port: $port
bindaddress: 127.0.0.1
server: 127.0.0.1
domain: localdomain
pathhost: bench.localdomain
ovmethod: tradindexed
hismethod: hisv6
enableoverview: true
artcutoff: 0
status: 0
timer: 0
doinnwatch: false
logstatus: false
# Readers are served whatever the machine's load (its default turns them
# away above a load average of 16).
nnrpdloadlimit: 0
# Overview lines straight from the overview, without opening each article
# in the spool first; the overview files and the articles mapped.
nnrpdcheckart: false
tradindexedmmap: true
articlemmap: true
EOF
cat >"$dir/etc/storage.conf" <<'EOF'
method tradspool {
    newsgroups: *
    class: 0
}
EOF
cat >"$dir/etc/incoming.conf" <<'EOF'
streaming: true
peer ME {
  hostname: "localhost, 127.0.0.1"
}
EOF
cat >"$dir/etc/newsfeeds" <<'EOF'
ME:*::
EOF
cat >"$dir/etc/readers.conf" <<'EOF'
auth "localhost" {
    hosts: "localhost, 127.0.0.1, stdin"
    default: "<localhost>"
}
access "localhost" {
    users: "<localhost>"
    newsgroups: "*"
    access: RPA
}
EOF
for f in expire.ctl distributions subscriptions localgroups innfeed.conf inn-secrets.conf moderators passwd.nntp \
         control.ctl control.ctl.local nnrpd.track; do
  [[ -f /etc/news/$f ]] && cp "/etc/news/$f" "$dir/etc/"
done
printf 'bench 0000000000 0000000001 y\ncontrol 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\njunk 0000000000 0000000001 n\n' \
  >"$dir/db/active"
: >"$dir/db/active.times"
: >"$dir/db/newsgroups"
: >"$dir/db/history"
chown -R news:news "$dir"
chmod 755 "$dir"
export INNCONF=$dir/etc/inn.conf
runuser -u news -- env INNCONF="$INNCONF" "$bin/makedbz" -i -o -f "$dir/db/history"
runuser -u news -- env INNCONF="$INNCONF" "$bin/innd" -f &
innd_pid=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.1
done
"$program" "$postings" "127.0.0.1:$port" "$rounds"
