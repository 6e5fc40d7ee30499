# Sourced by the WebDAV benchmarks: builds the given bench targets, starts the peers (they replace a
# test run's peers of this tree), stops them on exit, reads the WebDAV peer's address and account,
# and offers what the scripts share with curl: the listing's PROPFIND and a timed series of them.
# Folders a script makes below the peer's file root go at exit when listed in `dav_made`. Run from
# the source root.
# shellcheck shell=bash
[ -f build/bench/build.ninja ] || cmake --preset bench >/dev/null
cmake --build --preset bench -j3 --target "$@" >/dev/null
scripts/peers start >/dev/null 2>&1 || true
work=$(mktemp -d)
dav_made=()
dav_cleanup() {
  local folder
  for folder in "${dav_made[@]}"; do rm -rf "${VELMORA_DAV_FOLDER:?}/$folder"; done
  scripts/peers stop
  rm -rf "$work"
}
trap dav_cleanup EXIT
# shellcheck disable=SC1090
source <(grep '^VELMORA_DAV_' build/test/peers/private/peers.env | sed 's/^/export /')
[ -n "${VELMORA_DAV_URL:-}" ] || { echo "$(basename "$0"): no WebDAV peer (apache2 missing?)" >&2; exit 1; }
# The user's file root, curl's credentials and the bench programs' first arguments.
# shellcheck disable=SC2034
dav_root="$VELMORA_DAV_URL/remote.php/dav/files/$VELMORA_DAV_USER"
auth=(--cacert "$VELMORA_DAV_CA" -u "$VELMORA_DAV_LOGIN:$VELMORA_DAV_APP_PASSWORD")
# shellcheck disable=SC2034
args=("$VELMORA_DAV_URL" "$VELMORA_DAV_LOGIN" "$VELMORA_DAV_USER" "$VELMORA_DAV_APP_PASSWORD" "$VELMORA_DAV_CA")

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
value() { echo "$1" | sed -n "s/^$2 //p"; }
peak() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a ? b : a) }'; }

# The client's PROPFIND of URL at DEPTH, printing its time: curl arguments for one transfer.
propfind_body='<?xml version="1.0" encoding="UTF-8"?>
<d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/><d:getetag/><d:getcontentlength/><d:getcontenttype/><d:getlastmodified/></d:prop></d:propfind>'
propfind() {
  transfer=(-sf "${auth[@]}" -X PROPFIND -H "Depth: $1" -H 'Content-Type: application/xml; charset=utf-8' --data "$propfind_body" -o /dev/null
    -w '%{time_total}\n' "$2")
}
# The median ms of ROUNDS depth-1 listings of URL by one curl, "--next" between them, so that it
# keeps its connection as the client does.
curl_listing_ms() {
  propfind 1 "$1"
  local urls=("${transfer[@]}")
  for _ in $(seq 2 "$2"); do urls+=(--next "${transfer[@]}"); done
  curl "${urls[@]}" | awk '{ print $1 * 1000 }' | median
}
# One curl GET of URL to a file, as the client downloads (no compression): appends curl's -w
# FORMAT to `curl_gets` and raises `curl_peak` (KiB) to curl's peak resident memory.
curl_gets=()
curl_peak=0
curl_get() {
  curl_gets+=("$(/usr/bin/time -f '%M' -o "$work/curl.kib" curl -sf "${auth[@]}" -H 'Accept-Encoding: identity' \
    -o "$work/curl-received.aead" -w "$2" "$1")")
  curl_peak=$(peak "$curl_peak" "$(cat "$work/curl.kib")")
  rm -f "$work/curl-received.aead"
}
