#!/usr/bin/env bash
# Storage and realtime through the optimised development server, each against a plain peer in
# the same run:
# - a 50 MiB download against the same file served by `openssl s_server -WWW` over TLS on
#   loopback (MB/s and ratio), with the upload's MB/s and the server's resident and peak memory;
# - one HTTP broadcast fanned out to 1, 10 and 100 subscribed sockets against a minimal
#   QWebSocketServer relay (realtime_fanout), with the server's memory afterwards.
# Starts the peers with the optimised server (they replace a test run's peers of this tree).
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=bench/backend/devserver_peers.sh
source bench/backend/devserver_peers.sh realtime_fanout
work="$bench_work"
server_pid=$(cat build/test/peers/devserver/pid)
tls=build/test/peers/devserver/data/tls
memory() { awk '/^VmRSS|^VmHWM/ { printf "%s %d MiB  ", $1, $2 / 1024 }' "/proc/$server_pid/status"; }
email="storage-bench-$$@velmora.test"
owner=$(bench_user "$email")
access=$(bench_token "$email")

head -c 52428800 /dev/urandom >"$work/file.pdf"
echo "server memory at start: $(memory)"
object="$VELMORA_DEVSERVER_ORIGIN/storage/v1/object/pdf-velmora-library/$owner/file.pdf"
auth=(-H "apikey: $VELMORA_DEVSERVER_KEY" -H "Authorization: Bearer $access")
up=$(curl -sf --cacert "$VELMORA_DEVSERVER_CA" "${auth[@]}" -H 'Content-Type: application/pdf' --data-binary @"$work/file.pdf" \
  -o /dev/null -w '%{speed_upload}' "$object")
echo "after the upload:       $(memory)"
down=$(curl -sf --cacert "$VELMORA_DEVSERVER_CA" "${auth[@]}" -o "$work/back.pdf" -w '%{speed_download}' "$object")
cmp -s "$work/file.pdf" "$work/back.pdf" || { echo "download differs" >&2; exit 1; }
echo "after the download:     $(memory)"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work" && exec openssl s_server -quiet -accept "127.0.0.1:$port" -cert "$OLDPWD/$tls/server.crt" -key "$OLDPWD/$tls/server.key" -WWW) &
bench_cleanups+=("kill $! 2>/dev/null")
for _ in $(seq 50); do curl -s --cacert "$VELMORA_DEVSERVER_CA" -o /dev/null "https://127.0.0.1:$port/" 2>/dev/null && break; sleep 0.1; done
peer=$(curl -sf --cacert "$VELMORA_DEVSERVER_CA" -o /dev/null -w '%{speed_download}' "https://127.0.0.1:$port/file.pdf")
awk -v d="$down" -v p="$peer" -v u="$up" 'BEGIN { printf "50 MiB download: devserver %.1f MB/s   openssl s_server %.1f MB/s   s_server/devserver %.2f   upload %.1f MB/s\n", d / 1e6, p / 1e6, p / d, u / 1e6 }'

build/bench/bench/backend/realtime_fanout "$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA" \
  "library-sync:$owner" "$access" "$tls/server.crt" "$tls/server.key" 30
echo "server memory after the fan-out: $(memory)"
