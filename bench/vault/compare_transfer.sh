#!/usr/bin/env bash
# Moving a folder of 50 PDFs of 2 MiB into the vault and one 30 MiB document out of it, against
# what the same bytes cost the peer tools in the same run: cp -r (+ sync, since both moves flush
# their files), sha256sum and openssl enc -aes-256-ctr. Usage: compare_transfer.sh <build dir>
set -euo pipefail
build=${1:?build dir}
bench=$build/bench/vault/vault_transfer_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/folder" "$work/run"
for i in $(seq -w 1 50); do
    { printf '%%PDF-1.7\n'; head -c $((2 * 1024 * 1024)) /dev/urandom; } > "$work/folder/doc-$i.pdf"
done
# The vault's limit is 30 MiB in all.
{ printf '%%PDF-1.7\n'; head -c $((30 * 1024 * 1024 - 9)) /dev/urandom; } > "$work/large.pdf"
cat "$work"/folder/* "$work/large.pdf" > /dev/null # same page-cache state for every contender

seconds() { local start=$(date +%s.%N); "$@" > /dev/null; echo "$(date +%s.%N) - $start" | bc; }
key=$(openssl rand -hex 32)
iv=$(openssl rand -hex 16)
encrypt_all() { for f in "$@"; do openssl enc -aes-256-ctr -K "$key" -iv "$iv" -in "$f" -out "$f.enc"; rm -f "$f.enc"; done; }

line=$("$bench" "$work/folder" "$work/large.pdf" "$work/run")
in_s=$(sed -E 's/.*folder_in_seconds=([0-9.]+).*/\1/' <<<"$line")
out_s=$(sed -E 's/.*document_out_seconds=([0-9.]+).*/\1/' <<<"$line")
peak=$(sed -E 's/.*peak_rss_MiB=([0-9.]+).*/\1/' <<<"$line")

folder_cp=$(seconds bash -c "cp -r '$work/folder' '$work/copy' && sync -f '$work/copy'")
rm -rf "$work/copy"
folder_hash=$(seconds sha256sum "$work"/folder/*)
folder_enc=$(seconds encrypt_all "$work"/folder/*)
large_cp=$(seconds bash -c "cp '$work/large.pdf' '$work/large-copy.pdf' && sync '$work/large-copy.pdf'")
rm -f "$work/large-copy.pdf"
large_hash=$(seconds sha256sum "$work/large.pdf")
large_enc=$(seconds encrypt_all "$work/large.pdf")

folder_peers=$(echo "$folder_cp + $folder_hash + $folder_enc" | bc)
large_peers=$(echo "$large_cp + $large_hash + $large_enc" | bc)
echo "folder of 50 x 2 MiB into the vault: ${in_s} s (peak RSS of the run ${peak} MiB)"
echo "  cp -r + sync ${folder_cp} s, sha256sum ${folder_hash} s, openssl enc ${folder_enc} s"
echo "  ratio move / (cp + sha256sum + openssl): $(echo "scale=2; $in_s / $folder_peers" | bc)"
echo "30 MiB document out of the vault: ${out_s} s"
echo "  cp + sync ${large_cp} s, sha256sum ${large_hash} s, openssl enc ${large_enc} s"
echo "  ratio move / (cp + sha256sum + openssl): $(echo "scale=2; $out_s / $large_peers" | bc)"
