#!/usr/bin/env bash
# The account service's sign-in end to end (account_sign_in_bench) against the same work done by
# peer tools on the same optimised development server in the same run: the argon2 command with
# the same parameters (Argon2id v1.3, t=2, 19,456 KiB, p=1, 32 bytes), then one curl process for
# the two requests (the password sign-in and the user lookup) over a new TLS connection. Prints
# seconds per sign-in, the ratios, and the longest UI-thread stall during the service's sign-ins.
# Builds the bench targets it needs and starts the peers with the optimised server (they replace
# a test run's peers of this tree).
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="${BENCH_ROUNDS:-10}"
# shellcheck source=bench/backend/devserver_peers.sh
source bench/backend/devserver_peers.sh account_sign_in_bench
email="sign-in-bench-$$@velmora.test"
password="Correct-Horse-9"
control /switches "{\"scope\":\"$email\",\"values\":{\"auto_confirm\":true}}" >/dev/null

ours=$(build/bench/bench/account/account_sign_in_bench "$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA" \
  "$email" "$password" "$rounds")
echo "$ours"
value() { sed -nE "s/.*$1=([0-9.]+).*/\1/p" <<<"$ours" | head -1; }

# The peers sign in with a password the server knows as typed (a user of its own), so the derived
# value is not needed: the work per request is the same.
peer="peer-$email"
bench_user "$peer" >/dev/null
login="{\"email\":\"$peer\",\"password\":\"$bench_password\"}"
token=$(bench_token "$peer")
salt="b1414f5a37b2bd0f"
argon() { printf '%s' "$password" | argon2 "$salt" -id -v 13 -t 2 -k 19456 -p 1 -l 32 -r >/dev/null; }
requests() {
  curl -sf --cacert "$VELMORA_DEVSERVER_CA" -o /dev/null -H "apikey: $VELMORA_DEVSERVER_KEY" -H 'Content-Type: application/json' \
    -d "$login" "$VELMORA_DEVSERVER_ORIGIN/auth/v1/token?grant_type=password" \
    --next -sf --cacert "$VELMORA_DEVSERVER_CA" -o /dev/null -H "apikey: $VELMORA_DEVSERVER_KEY" -H "Authorization: Bearer $token" \
    "$VELMORA_DEVSERVER_ORIGIN/auth/v1/user"
}
argon; requests
seconds() { local start; start=$(date +%s.%N); for _ in $(seq "$rounds"); do "$@"; done; echo "scale=4; ($(date +%s.%N) - $start) / $rounds" | bc; }
argon_s=$(seconds argon)
curl_s=$(seconds requests)
peers_s=$(echo "scale=4; $argon_s + $curl_s" | bc)

sign_in=$(value sign_in_seconds)
derive=$(value derive_seconds)
echo "sign-in end to end: ${sign_in} s; argon2 command ${argon_s} s + curl's two requests ${curl_s} s = ${peers_s} s"
echo "ratio sign-in / (argon2 + curl):      $(echo "scale=2; $sign_in / $peers_s" | bc)"
echo "ratio derivation / argon2 command:    $(echo "scale=2; $derive / $argon_s" | bc)"
printf "longest UI-thread stall during sign-in: %s ms (one derivation: %.1f ms)\n" "$(value longest_ui_stall_ms)" "$(echo "$derive * 1000" | bc)"
