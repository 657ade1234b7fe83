#!/usr/bin/env bash
# Time until a command runs on the far side of a door (what a shell prompt waits for), two ways:
# ssh with tarrowin-knock --connect as its ProxyCommand, and the usual script
# `knock HOST PORTS && sleep 1 && ssh HOST`; beside them ssh alone through a door held open, and the
# ProxyCommand with tarrowin-knock's default 500 ms pauses between knocks, relaying or handing ssh
# the socket (--fdpass), and the profile of a file an agent holds unlocked (--unlock). All against Debian's sshd behind an iptables rule that
# drops new connections, with knockd lifting it for the knocking address, in a network namespace
# made for the run; the rule goes again after each try, so every try knocks on a closed door.
# Needs root. Usage: bench/ssh_through_door.sh [BUILD_DIR] [RUNS]
set -euo pipefail

build=${1:-build}
runs=${2:-7}
knock_cli=$(realpath "$build/src/tarrowin-knock")
port=2222
ns=tarrowin-bench-$$
dir=$(mktemp -d)
cleanup() {
  "$knock_cli" --lock --file "$dir/doors.klf" 2>/dev/null || true
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

ip netns add "$ns"
ip -n "$ns" link set lo up
in_ns() { ip netns exec "$ns" "$@"; }
in_ns iptables -A INPUT -p tcp --dport $port --syn -j DROP

ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$dir/user_key"
cp "$dir/user_key.pub" "$dir/authorized_keys"
cat >"$dir/sshd_config" <<CONF
ListenAddress 127.0.0.1
HostKey $dir/host_key
PidFile none
AuthorizedKeysFile $dir/authorized_keys
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
CONF
cat >"$dir/knockd.conf" <<CONF
[options]
    LogFile = $dir/knockd.log
    PidFile = $dir/knockd.pid
    Interface = lo
[ssh]
    sequence = 7300:tcp,7301:udp,7302:tcp
    seq_timeout = 30
    tcpflags = syn
    command = /usr/sbin/iptables -I INPUT -s %IP% -p tcp --dport $port -j ACCEPT
CONF
mkdir -p -m 0755 /run/sshd
in_ns /usr/sbin/sshd -D -f "$dir/sshd_config" -p $port &
in_ns knockd -c "$dir/knockd.conf" -i lo &
for _ in $(seq 100); do
  grep -q 'listening on lo' "$dir/knockd.log" 2>/dev/null && break
  sleep 0.05
done

ssh_options=(-F /dev/null -i "$dir/user_key" -o IdentitiesOnly=yes -o BatchMode=yes
             -o StrictHostKeyChecking=accept-new -o "UserKnownHostsFile=$dir/known_hosts" -p $port)
close_door() { while in_ns iptables -D INPUT -s 127.0.0.1 -p tcp --dport $port -j ACCEPT 2>/dev/null; do :; done; }
now_ms() { date +%s%3N; }

# The knock client of the usual script sends its knocks without a pause; so does the first of these.
through_proxy() {
  in_ns ssh "${ssh_options[@]}" \
    -o "ProxyCommand=$knock_cli --quiet --no-auto-delay --connect %p %h PKT7300U7301T7302" root@127.0.0.1 true
}
proxy_auto_delay() {
  in_ns ssh "${ssh_options[@]}" \
    -o "ProxyCommand=$knock_cli --quiet --connect %p %h PKT7300U7301T7302" root@127.0.0.1 true
}
# The default pauses between knocks, and ssh given the connected socket itself (no relay).
default_fdpass() {
  in_ns ssh "${ssh_options[@]}" -o ProxyUseFdpass=yes \
    -o "ProxyCommand=$knock_cli --connect %p --fdpass %h PKT7300U7301T7302" root@127.0.0.1 true
}
# The profile of a file that an agent holds unlocked: no password, no terminal (BatchMode).
export XDG_RUNTIME_DIR=$dir/run
mkdir -m 0700 "$XDG_RUNTIME_DIR"
echo bench-password >"$dir/password"
"$knock_cli" --add door 127.0.0.1 PKT7300U7301T7302 --file "$dir/doors.klf" --password-fd 3 3<"$dir/password"
"$knock_cli" --unlock --file "$dir/doors.klf" --password-fd 3 3<"$dir/password" 2>/dev/null
agent_profile() {
  in_ns ssh "${ssh_options[@]}" \
    -o "ProxyCommand=$knock_cli --profile door --file $dir/doors.klf --no-auto-delay --connect %p" root@127.0.0.1 true
}
# ssh alone, through a door held open: what neither way can go below.
open_door_ssh() {
  in_ns iptables -I INPUT -s 127.0.0.1 -p tcp --dport $port -j ACCEPT
  in_ns ssh "${ssh_options[@]}" root@127.0.0.1 true
}
usual_script() {
  in_ns knock 127.0.0.1 7300:tcp 7301:udp 7302:tcp && sleep 1 && in_ns ssh "${ssh_options[@]}" root@127.0.0.1 true
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for way in open_door_ssh through_proxy agent_profile proxy_auto_delay default_fdpass usual_script; do
  times=()
  for _ in $(seq "$runs"); do
    close_door
    start=$(now_ms)
    $way
    times+=($(($(now_ms) - start)))
  done
  printf '%-16s median %s ms over %s runs (%s)\n' "$way" "$(printf '%s\n' "${times[@]}" | median)" "$runs" "${times[*]}"
done
