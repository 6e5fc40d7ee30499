#!/usr/bin/env bash
# HTTP and translation overhead of the REST routes: p50 latency of a 200-row select and of a
# one-row insert (return=representation) through the optimised development server, against
# pgbench running the same statements with the same role and claims directly on the cluster in
# the same run; and the time to list 10,000 rows in pages of 200 over HTTP. One connection each,
# so the latencies are not queueing. Starts the peers with the optimised server (they replace a
# test run's peers of this tree).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${BENCH_SECONDS:-5}"
# shellcheck source=bench/backend/devserver_peers.sh
source bench/backend/devserver_peers.sh devserver_load
work="$bench_work"
owner=$(bench_user "rest-bench-$$@velmora.test")
access=$(bench_token "rest-bench-$$@velmora.test")
lister=$(bench_user "rest-list-$$@velmora.test")
lister_access=$(bench_token "rest-list-$$@velmora.test")
fixture() {
  control /sql "{\"statement\":\"insert into library_documents (owner_id, id, name, size_bytes, imported_at) select \$\$$1\$\$::uuid, encode(sha256((\$\$$1\$\$ || n)::bytea), 'hex'), 'd' || n || '.pdf', n, now() from generate_series(1, $2) n\"}" >/dev/null
}
fixture "$owner" 200
fixture "$lister" 10000
for n in $(seq 1 20); do fixture "$(printf '%08x' "$n")-0000-4000-8000-000000000000" 200; done

columns="id,name,folder_id,size_bytes,imported_at,is_favorite,revision,deleted_at,updated_at"
load=build/bench/bench/backend/devserver_load
http() { "$load" "$VELMORA_DEVSERVER_ORIGIN" "$VELMORA_DEVSERVER_KEY" "$VELMORA_DEVSERVER_CA" "$@"; }
select_http=$(http GET "/rest/v1/library_documents?select=$columns&owner_id=eq.$owner&order=id.desc.nullslast&limit=200&offset=0" \
  "$access" - 1 "$seconds" | cut -d' ' -f2)
insert_body="{\"owner_id\":\"$owner\",\"id\":\"{n}\",\"name\":\"n.pdf\",\"size_bytes\":1,\"imported_at\":\"2026-01-01T00:00:00Z\",\"is_favorite\":false}"
insert_http=$(http POST "/rest/v1/library_documents?select=$columns" "$access" "$insert_body" 1 "$seconds" | cut -d' ' -f2)
paging=$(http GET "/rest/v1/library_documents?select=$columns&owner_id=eq.$lister&order=id.desc.nullslast" "$lister_access" - 0)

# The same statements as the server runs them, straight on the cluster.
claims="{\"sub\":\"$owner\",\"role\":\"authenticated\",\"aud\":\"authenticated\"}"
cat >"$work/select.sql" <<SQL
begin;
set local role authenticated;
select set_config('request.jwt.claims', '$claims', true);
select coalesce(json_agg(_row), '[]')::text from (select $(echo "$columns" | sed 's/\([a-z_]*\)/"\1"/g')
  from public.library_documents where "owner_id" = '$owner'::uuid order by "id" desc nulls last limit 200 offset 0) _row;
commit;
SQL
cat >"$work/insert.sql" <<SQL
begin;
set local role authenticated;
select set_config('request.jwt.claims', '$claims', true);
with _rows as (insert into public.library_documents ("owner_id","id","name","size_bytes","imported_at","is_favorite")
  select "owner_id","id","name","size_bytes","imported_at","is_favorite" from json_populate_recordset(null::public.library_documents,
  json_build_array(json_build_object('owner_id', '$owner', 'id', encode(sha256((random()::text || clock_timestamp()::text)::bytea), 'hex'),
  'name', 'n.pdf', 'size_bytes', 1, 'imported_at', '2026-01-01T00:00:00Z', 'is_favorite', false)))
  returning $(echo "$columns" | sed 's/\([a-z_]*\)/"\1"/g')) select coalesce(json_agg(_rows), '[]')::text from _rows;
commit;
SQL
pgbench_p50() {
  (cd "$work" && rm -f log.* && "$VELMORA_PG_BIN/pgbench" -n -h "$VELMORA_PG_SOCKET_DIR" -U "$VELMORA_PG_USER" -c 1 -T "$seconds" \
    -l --log-prefix=log -f "$1" velmora_devserver >/dev/null 2>&1 && cat log.* | awk '{ print $3 / 1000 }' | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }')
}
select_sql=$(pgbench_p50 "$work/select.sql")
insert_sql=$(pgbench_p50 "$work/insert.sql")
awk -v h="$select_http" -v s="$select_sql" 'BEGIN { printf "200-row select  HTTP p50 %.3f ms   pgbench p50 %.3f ms   HTTP/pgbench %.2f\n", h, s, h / s }'
awk -v h="$insert_http" -v s="$insert_sql" 'BEGIN { printf "one-row insert  HTTP p50 %.3f ms   pgbench p50 %.3f ms   HTTP/pgbench %.2f\n", h, s, h / s }'
echo "10,000 rows in pages of 200 over HTTP: $paging"
