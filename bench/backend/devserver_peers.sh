# Sourced by the devserver benchmarks: builds the optimised server and the given bench targets,
# starts the peers with that server (they replace a test run's peers of this tree), stops them on
# exit, and offers the control-port helpers. Run from the source root.
# shellcheck shell=bash
[ -f build/bench/build.ninja ] || cmake --preset bench >/dev/null
cmake --build --preset bench -j3 --target velmora-devserver "$@" >/dev/null
VELMORA_DEVSERVER_BIN="$PWD/build/bench/backend/devserver/velmora-devserver" scripts/peers start
bench_work=$(mktemp -d)
bench_cleanups=()
bench_cleanup() {
  local step
  for step in "${bench_cleanups[@]}"; do eval "$step" || true; done
  scripts/peers stop
  rm -rf "$bench_work"
}
trap bench_cleanup EXIT
# shellcheck disable=SC1090
source <(grep '^VELMORA_' build/test/peers/private/peers.env | sed 's/^/export /')
bench_password="bench-password-of-forty-seven-characters-00001"

control() {
  curl -sf -H "Authorization: Bearer $VELMORA_DEVSERVER_CONTROL_TOKEN" -H 'Content-Type: application/json' \
    -d "$2" "$VELMORA_DEVSERVER_CONTROL$1"
}
# A confirmed user with the bench password; prints its id.
bench_user() {
  control /users "{\"email\":\"$1\",\"password\":\"$bench_password\"}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])'
}
# An access token of that user.
bench_token() {
  curl -sf --cacert "$VELMORA_DEVSERVER_CA" -H "apikey: $VELMORA_DEVSERVER_KEY" -H 'Content-Type: application/json' \
    -d "{\"email\":\"$1\",\"password\":\"$bench_password\"}" "$VELMORA_DEVSERVER_ORIGIN/auth/v1/token?grant_type=password" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])'
}
