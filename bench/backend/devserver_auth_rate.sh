#!/usr/bin/env bash
# Cost of the access-token and session checks: GET /auth/v1/user (JWT verified, session looked
# up, user read) against GET /auth/v1/health (only the publishable key) of the same optimised
# server, 8 keep-alive TLS connections each, in the same run. Builds the bench targets it needs
# and starts the peers with the optimised server (they replace a test run's peers of this tree).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${BENCH_SECONDS:-5}"
[ -f build/bench/build.ninja ] || cmake --preset bench >/dev/null
cmake --build --preset bench -j3 --target velmora-devserver devserver_load >/dev/null
VELMORA_DEVSERVER_BIN="$PWD/build/bench/backend/devserver/velmora-devserver" scripts/peers start
trap 'scripts/peers stop' EXIT
# shellcheck disable=SC1090
source <(grep '^VELMORA_DEVSERVER_' build/test/peers.env | sed 's/^/export /')
control() {
  curl -sf -H "Authorization: Bearer $VELMORA_DEVSERVER_CONTROL_TOKEN" -H 'Content-Type: application/json' \
    -d "$2" "$VELMORA_DEVSERVER_CONTROL$1"
}
email="bench-$$@velmora.test"
password="bench-password-of-forty-seven-characters-00001"
control /users "{\"email\":\"$email\",\"password\":\"$password\"}" >/dev/null
token=$(curl -sf --cacert "$VELMORA_DEVSERVER_CA" -H "apikey: $VELMORA_DEVSERVER_KEY" -H 'Content-Type: application/json' \
  -d "{\"email\":\"$email\",\"password\":\"$password\"}" "$VELMORA_DEVSERVER_ORIGIN/auth/v1/token?grant_type=password" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')
load=build/bench/bench/backend/devserver_load
user=$("$load" "$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA" /auth/v1/user "$token" 8 "$seconds")
health=$("$load" "$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA" /auth/v1/health - 8 "$seconds")
awk -v u="$user" -v h="$health" 'BEGIN { printf "GET /auth/v1/user %.1f req/s   GET /auth/v1/health %.1f req/s   health/user %.2f\n", u, h, h / u }'
