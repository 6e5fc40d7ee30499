#!/usr/bin/env bash
# The cloud library gateway beside curl on the same optimised development server in the same run:
# - 1,000 small PDFs published one by one through the gateway (row look-up, upload, insert, the
#   account check before each operation), against one curl process uploading the same files to
#   the same bucket under another account (the transfer alone): seconds, the ratio, and the
#   gateway's requests per document (from the server's log, less those of signing in);
# - the listing of 10,000 document rows (9,999 documents and one copy, 51 pages), against curl
#   asking for the same pages: median seconds of the rounds and the ratio.
# Starts the peers with the optimised server (they replace a test run's peers of this tree).
# Usage: bench/sync/compare_library_gateway.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
documents="${BENCH_DOCUMENTS:-1000}"
rounds="${BENCH_ROUNDS:-5}"
# shellcheck source=bench/backend/devserver_peers.sh
source bench/backend/devserver_peers.sh library_gateway_bench
bench=build/bench/bench/sync/library_gateway_bench
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
requests_of() {
  curl -sf -H "Authorization: Bearer $VELMORA_DEVSERVER_CONTROL_TOKEN" "$VELMORA_DEVSERVER_CONTROL/requests" |
    python3 -c 'import json,sys; print(sum(1 for r in json.load(sys.stdin)["requests"] if r["scope"] == sys.argv[1]))' "$1"
}
server=("$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA")
# Appends one transfer as $token to a curl config file: the shared options and the given lines,
# after a `next` when the file holds one already (one curl process, one connection).
transfer() {
  local config=$1
  shift
  [ -s "$config" ] && echo 'next' >>"$config"
  printf '%s\n' silent fail "cacert = \"$VELMORA_DEVSERVER_CA\"" 'output = "/dev/null"' \
    "header = \"apikey: $VELMORA_DEVSERVER_KEY\"" "header = \"Authorization: Bearer $token\"" "$@" >>"$config"
}

mkdir -p "$bench_work/pdfs" "$bench_work/empty"
python3 - "$bench_work/pdfs" "$documents" <<'PY'
import sys
folder, count = sys.argv[1], int(sys.argv[2])
for n in range(count):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"]
    out = b"%PDF-1.4\n% bench " + str(n).encode() + b"\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += str(i).encode() + b" 0 obj\n" + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 4\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + str(xref).encode() + b"\n%%EOF\n"
    open("%s/%04d.pdf" % (folder, n), "wb").write(out)
PY

# The requests of signing in and taking the account, counted on an empty library.
baseline="library-baseline-$$@velmora.test"
bench_user "$baseline" >/dev/null
"$bench" publish "${server[@]}" "$baseline" "$bench_password" "$bench_work/empty" >/dev/null
before=$(requests_of "$baseline")

email="library-bench-$$@velmora.test"
bench_user "$email" >/dev/null
ours=$("$bench" publish "${server[@]}" "$email" "$bench_password" "$bench_work/pdfs")
value() { sed -nE "s/^$1=([0-9.]+).*/\1/p" <<<"$ours" | head -1; }
published=$(value documents)
per_document=$(awk -v a="$(requests_of "$email")" -v b="$before" -v n="$published" 'BEGIN { printf "%.2f", (a - b) / n }')

peer="library-peer-$$@velmora.test"
peer_id=$(bench_user "$peer")
token=$(bench_token "$peer")
config="$bench_work/uploads.curl"
: >"$config"
for file in "$bench_work"/pdfs/*.pdf; do
  name=$(sha256sum "$file" | cut -c1-64)
  transfer "$config" 'header = "Content-Type: application/pdf"' 'header = "Cache-Control: max-age=3600"' 'header = "x-upsert: false"' \
    "data-binary = \"@$file\"" "url = \"$VELMORA_DEVSERVER_ORIGIN/storage/v1/object/pdf-velmora-library/$peer_id/$name.pdf\""
done
start=$(date +%s.%N)
curl -K "$config"
curl_s=$(echo "$(date +%s.%N) - $start" | bc)
stored=$(control /sql "{\"statement\":\"select count(*) from storage.objects where bucket_id = 'pdf-velmora-library' and name like '$peer_id/%'\"}" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["rows"][0][0])')
[ "$stored" = "$published" ] || { echo "curl stored $stored of $published objects" >&2; exit 1; }
echo "publishing $published small PDFs: gateway $(value publish_seconds) s, curl uploading the same files $curl_s s;" \
  "ratio $(ratio "$(value publish_seconds)" "$curl_s"); gateway requests per document $per_document (curl 1)"

# 10,000 rows: each table below its 10,000 limit, 10,000 together.
lister="library-list-$$@velmora.test"
lister_id=$(bench_user "$lister")
rows_sql() {
  control /sql "{\"statement\":\"insert into public.$1 (owner_id, id, $2 name, size_bytes, imported_at) select '$lister_id'::uuid, encode(sha256(convert_to('$3' || g::text, 'UTF8')), 'hex'), $4 'Documento.pdf', 1000, now() from generate_series(1, $5) g\"}" >/dev/null
}
rows_sql library_documents "" d "" 9999
rows_sql library_document_copies "content_hash," c "encode(sha256(convert_to('h' || g::text, 'UTF8')), 'hex')," 1
ours=$("$bench" list "${server[@]}" "$lister" "$bench_password" "$rounds")
token=$(bench_token "$lister")
columns="id,name,folder_id,size_bytes,imported_at,is_favorite,revision,deleted_at,updated_at"
config="$bench_work/pages.curl"
: >"$config"
page() {
  transfer "$config" "url = \"$VELMORA_DEVSERVER_ORIGIN/rest/v1/$1?select=$2&owner_id=eq.$lister_id&order=id.desc.nullslast&limit=200&offset=$3\""
}
for offset in $(seq 0 200 9800); do page library_documents "$columns" "$offset"; done
page library_document_copies "$columns,content_hash" 0
times=()
for _ in $(seq "$rounds"); do
  start=$(date +%s.%N)
  curl -K "$config"
  times+=("$(echo "$(date +%s.%N) - $start" | bc)")
done
curl_list=$(printf '%s\n' "${times[@]}" | median)
echo "listing $(value rows) rows: gateway $(value list_seconds) s, curl's same 51 pages $curl_list s; ratio $(ratio "$(value list_seconds)" "$curl_list")"
