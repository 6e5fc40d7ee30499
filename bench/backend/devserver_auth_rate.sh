#!/usr/bin/env bash
# Cost of the access-token and session checks: GET /auth/v1/user (JWT verified, session looked
# up, user read) against GET /auth/v1/health (only the publishable key) of the same optimised
# server, 8 keep-alive TLS connections each, in the same run. Builds the bench targets it needs
# and starts the peers with the optimised server (they replace a test run's peers of this tree).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${BENCH_SECONDS:-5}"
# shellcheck source=bench/backend/devserver_peers.sh
source bench/backend/devserver_peers.sh devserver_load
email="bench-$$@velmora.test"
bench_user "$email" >/dev/null
token=$(bench_token "$email")
load=build/bench/bench/backend/devserver_load
run() { "$load" "$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA" GET "$1" "$2" - 8 "$seconds" | cut -d' ' -f1; }
user=$(run /auth/v1/user "$token")
health=$(run /auth/v1/health -)
awk -v u="$user" -v h="$health" 'BEGIN { printf "GET /auth/v1/user %.1f req/s   GET /auth/v1/health %.1f req/s   health/user %.2f\n", u, h, h / u }'
