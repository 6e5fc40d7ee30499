-- Optional: independent copies of library documents (their own random id, the content hash of
-- their PDF). The application runs without this table; apply this file after 010_library.sql
-- to enable copies.

create table if not exists public.library_document_copies (
  owner_id uuid not null,
  id text not null,
  content_hash text not null,
  folder_id text,
  name text not null,
  size_bytes bigint not null,
  imported_at timestamptz not null,
  last_opened_at timestamptz,
  is_favorite boolean not null default false,
  revision bigint not null default 1,
  deleted_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  primary key (owner_id, id),
  constraint library_document_copies_folder_fkey foreign key (owner_id, folder_id)
    references public.library_folders (owner_id, id),
  constraint library_document_copies_id_format check (id ~ '^[a-f0-9]{64}$'),
  constraint library_document_copies_hash_format check (content_hash ~ '^[a-f0-9]{64}$'),
  constraint library_document_copies_folder_format
    check (folder_id is null or folder_id ~ '^[a-f0-9]{32}$'),
  constraint library_document_copies_name_format
    check (char_length(name) between 5 and 255 and lower(name) like '%.pdf' and name !~ '[[:cntrl:]]'),
  constraint library_document_copies_size_range check (size_bytes between 1 and 52428800),
  constraint library_document_copies_revision_positive check (revision >= 1)
);
create index if not exists library_document_copies_folder_idx
  on public.library_document_copies (owner_id, folder_id) where deleted_at is null;

create or replace trigger library_document_copies_inserted before insert on public.library_document_copies
  for each row execute function public.library_row_inserted();
create or replace trigger library_document_copies_updated before update on public.library_document_copies
  for each row execute function public.library_row_updated();
-- A live copy is placed only in a live folder, as documents are.
create or replace trigger library_document_copies_folder_live before insert or update on public.library_document_copies
  for each row execute function public.library_parent_live_guard('folder_id');

-- A live copy keeps its folder from being deleted, like a live document does.
create or replace function public.library_folder_copies_guard() returns trigger
  language plpgsql set search_path = ''
as $$
begin
  perform 1 from public.library_folders where owner_id = old.owner_id and id = old.id for update;
  if exists (select 1 from public.library_document_copies
             where owner_id = old.owner_id and folder_id = old.id and deleted_at is null) then
    raise exception 'A folder that still holds live copies cannot be deleted.' using errcode = 'P0001';
  end if;
  return new;
end
$$;
create or replace trigger library_folders_copies_guard before update on public.library_folders
  for each row when (old.deleted_at is null and new.deleted_at is not null)
  execute function public.library_folder_copies_guard();

alter table public.library_document_copies enable row level security;
alter table public.library_document_copies force row level security;
revoke all on public.library_document_copies from public, anon, authenticated;
grant select, insert, update on public.library_document_copies to authenticated;
revoke all on function public.library_folder_copies_guard() from public, anon, authenticated;

drop policy if exists library_document_copies_select on public.library_document_copies;
create policy library_document_copies_select on public.library_document_copies for select
  to authenticated using (owner_id = (select auth.uid()));
drop policy if exists library_document_copies_insert on public.library_document_copies;
create policy library_document_copies_insert on public.library_document_copies for insert
  to authenticated with check (owner_id = (select auth.uid()));
drop policy if exists library_document_copies_update on public.library_document_copies;
create policy library_document_copies_update on public.library_document_copies for update
  to authenticated using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));
