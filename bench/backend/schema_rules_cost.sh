#!/usr/bin/env bash
# Cost of the row rules: pgbench runs a policy-filtered 200-row select and a revision-checked
# update as a signed-in user (role authenticated, request claims, forced row-level security) and
# the same statements as the table owner, on the same cluster in the same run. Prints the
# transactions per second of each and the ratio owner/user.
# Uses the test cluster of scripts/peers (started here when it is not running).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${BENCH_SECONDS:-10}"
env_file=build/test/peers/private/peers.env
started=0
if ! grep -q '^VELMORA_PG_SOCKET_DIR=' "$env_file" 2>/dev/null; then
  scripts/peers start
  started=1
fi
# shellcheck disable=SC1090
source <(grep '^VELMORA_PG_' "$env_file" | sed 's/^/export /')
work=$(mktemp -d)
db="velmora_bench_$$"
cleanup() {
  "$VELMORA_PG_BIN/psql" -X -q -h "$VELMORA_PG_SOCKET_DIR" -U "$VELMORA_PG_USER" -d postgres \
    -c "drop database if exists $db with (force)" >/dev/null 2>&1 || true
  rm -rf "$work"
  [ "$started" -eq 0 ] || scripts/peers stop
}
trap cleanup EXIT
psql=("$VELMORA_PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$VELMORA_PG_SOCKET_DIR" -U "$VELMORA_PG_USER")
"${psql[@]}" -d postgres -c "create database $db template $VELMORA_PG_TEMPLATE" >/dev/null

owner=0a0a0a0a-0000-4000-8000-00000000000a
# The user's 200 documents among 20 other owners' 4,000.
"${psql[@]}" -d "$db" >/dev/null <<SQL
insert into library_documents (owner_id, id, name, size_bytes, imported_at)
select (case when o = 0 then '$owner' else lpad(to_hex(o), 8, '0') || '-0000-4000-8000-000000000000' end)::uuid,
       encode(sha256((o * 1000 + n)::text::bytea), 'hex'), 'doc ' || n || '.pdf', 1000 + n, now()
from generate_series(0, 20) o, generate_series(1, 200) n;
analyze;
SQL

claims="{\"sub\":\"$owner\",\"role\":\"authenticated\",\"aud\":\"authenticated\"}"
as_user="set local role authenticated;"
for who in user owner; do
  prefix=""
  [ "$who" = user ] && prefix="$as_user"
  cat >"$work/select_$who.sql" <<SQL
begin;
$prefix
select set_config('request.jwt.claims', '$claims', true);
select id, name, folder_id, size_bytes, imported_at, is_favorite, revision, deleted_at, updated_at
  from library_documents where owner_id = '$owner' order by id desc nulls last limit 200 offset 0;
commit;
SQL
  cat >"$work/update_$who.sql" <<SQL
\set n random(1, 200)
begin;
$prefix
select set_config('request.jwt.claims', '$claims', true);
update library_documents set is_favorite = not is_favorite
  where owner_id = '$owner' and id = encode(sha256((:n)::text::bytea), 'hex')
    and revision = (select revision from library_documents
                    where owner_id = '$owner' and id = encode(sha256((:n)::text::bytea), 'hex'))
    and deleted_at is null;
commit;
SQL
done

tps() {
  "$VELMORA_PG_BIN/pgbench" -n -h "$VELMORA_PG_SOCKET_DIR" -U "$VELMORA_PG_USER" -c 2 -j 2 -T "$seconds" \
    -f "$1" "$db" 2>/dev/null | awk '/^tps = / { print $3 }'
}
for statement in select update; do
  user_tps=$(tps "$work/${statement}_user.sql")
  owner_tps=$(tps "$work/${statement}_owner.sql")
  ratio=$(awk -v u="$user_tps" -v o="$owner_tps" 'BEGIN { printf "%.2f", o / u }')
  printf '%-7s user %10.1f tps   owner without rules %10.1f tps   owner/user %s\n' \
    "$statement" "$user_tps" "$owner_tps" "$ratio"
done
