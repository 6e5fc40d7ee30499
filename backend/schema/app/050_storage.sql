-- Private buckets and their object rules. An object's first folder is its owner's user id.
-- Library PDFs and vault parts are never overwritten or deleted; the avatar is replaced in
-- place; only the owner's own vault snapshot objects may be deleted (pruning of old snapshots).

insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values
  ('pdf-velmora-library', 'pdf-velmora-library', false, 52428800, array['application/pdf']),
  ('pdf-velmora-vault', 'pdf-velmora-vault', false, 50331648, null),
  ('pdf-velmora-avatars', 'pdf-velmora-avatars', false, 2097152, array['image/jpeg'])
on conflict (id) do update
  set public = excluded.public,
      file_size_limit = excluded.file_size_limit,
      allowed_mime_types = excluded.allowed_mime_types;

drop policy if exists pdf_velmora_objects_select on storage.objects;
create policy pdf_velmora_objects_select on storage.objects for select to authenticated
  using (bucket_id in ('pdf-velmora-library', 'pdf-velmora-vault', 'pdf-velmora-avatars')
         and (storage.foldername(name))[1] = (select auth.uid())::text);

drop policy if exists pdf_velmora_objects_insert on storage.objects;
create policy pdf_velmora_objects_insert on storage.objects for insert to authenticated
  with check (bucket_id in ('pdf-velmora-library', 'pdf-velmora-vault', 'pdf-velmora-avatars')
              and (storage.foldername(name))[1] = (select auth.uid())::text);

drop policy if exists pdf_velmora_objects_update on storage.objects;
create policy pdf_velmora_objects_update on storage.objects for update to authenticated
  using (bucket_id = 'pdf-velmora-avatars' and (storage.foldername(name))[1] = (select auth.uid())::text)
  with check (bucket_id = 'pdf-velmora-avatars' and (storage.foldername(name))[1] = (select auth.uid())::text);

-- <owner>/<vault id>/snapshots/<name> and <owner>/<vault id>/snapshots-v2/<name> only.
drop policy if exists pdf_velmora_objects_delete on storage.objects;
create policy pdf_velmora_objects_delete on storage.objects for delete to authenticated
  using (bucket_id = 'pdf-velmora-vault'
         and array_length(storage.foldername(name), 1) = 3
         and (storage.foldername(name))[1] = (select auth.uid())::text
         and (storage.foldername(name))[2] ~ '^[a-f0-9]{32}$'
         and (storage.foldername(name))[3] in ('snapshots', 'snapshots-v2'));
