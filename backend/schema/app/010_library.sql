-- The cloud mirror of each owner's document library: folders and documents. Keys are
-- (owner_id, id) because document ids are content hashes that two owners can share; folder and
-- parent references stay inside one owner. The database, not any server, keeps every owner to
-- their rows: forced row rules, no delete right (rows are only ever soft-deleted), and triggers
-- that own revision and updated_at.

create table if not exists public.library_folders (
  owner_id uuid not null,
  id text not null,
  parent_id text,
  name text not null,
  revision bigint not null default 1,
  deleted_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  primary key (owner_id, id),
  constraint library_folders_parent_fkey foreign key (owner_id, parent_id)
    references public.library_folders (owner_id, id),
  constraint library_folders_id_format check (id ~ '^[a-f0-9]{32}$'),
  constraint library_folders_parent_format
    check (parent_id is null or (parent_id ~ '^[a-f0-9]{32}$' and parent_id <> id)),
  constraint library_folders_name_format
    check (btrim(name) <> '' and char_length(name) <= 255 and name !~ '[[:cntrl:]]'),
  constraint library_folders_revision_positive check (revision >= 1)
);
create index if not exists library_folders_parent_idx
  on public.library_folders (owner_id, parent_id) where deleted_at is null;

create table if not exists public.library_documents (
  owner_id uuid not null,
  id text not null,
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
  constraint library_documents_folder_fkey foreign key (owner_id, folder_id)
    references public.library_folders (owner_id, id),
  constraint library_documents_id_format check (id ~ '^[a-f0-9]{64}$'),
  constraint library_documents_folder_format check (folder_id is null or folder_id ~ '^[a-f0-9]{32}$'),
  constraint library_documents_name_format
    check (char_length(name) between 5 and 255 and lower(name) like '%.pdf' and name !~ '[[:cntrl:]]'),
  constraint library_documents_size_range check (size_bytes between 1 and 52428800),
  constraint library_documents_revision_positive check (revision >= 1)
);
create index if not exists library_documents_folder_idx
  on public.library_documents (owner_id, folder_id) where deleted_at is null;

-- A new row starts at revision 1 whatever the client sent.
create or replace function public.library_row_inserted() returns trigger
  language plpgsql set search_path = ''
as $$
begin
  new.revision := 1;
  new.created_at := now();
  new.updated_at := now();
  return new;
end
$$;

-- Every accepted update raises the revision by one, so a writer that names the revision it read
-- loses to any change made since. Setting deleted_at back to null (a revive) is an update too.
create or replace function public.library_row_updated() returns trigger
  language plpgsql set search_path = ''
as $$
begin
  if new.owner_id is distinct from old.owner_id or new.id is distinct from old.id then
    raise exception 'The owner and the id of a library row never change.' using errcode = 'P0001';
  end if;
  new.revision := old.revision + 1;
  new.created_at := old.created_at;
  new.updated_at := now();
  return new;
end
$$;

-- A folder is soft-deleted only while it is empty: another device may have added a child after
-- the deleting device looked. The row lock makes a child insert that is still running (its
-- foreign-key check holds a key-share lock on this folder) finish first, so it is seen here.
create or replace function public.library_folder_deletion_guard() returns trigger
  language plpgsql set search_path = ''
as $$
begin
  perform 1 from public.library_folders where owner_id = old.owner_id and id = old.id for update;
  if exists (select 1 from public.library_folders
             where owner_id = old.owner_id and parent_id = old.id and deleted_at is null)
     or exists (select 1 from public.library_documents
                where owner_id = old.owner_id and folder_id = old.id and deleted_at is null) then
    raise exception 'A folder that still holds live folders or documents cannot be deleted.'
      using errcode = 'P0001';
  end if;
  return new;
end
$$;

-- The other direction: a live folder, document or copy is placed (inserted, moved, revived) only
-- in a folder that is live. The key-share lock is the one the foreign-key check takes: it waits
-- for a deletion of that folder still running (whose guard above holds the row for update) and
-- then reads the folder as that deletion left it, while a running insert makes the deletion's
-- guard wait in turn. Both take only the folder row, so two writers never wait on each other in
-- a circle. The argument names the column that holds the folder.
create or replace function public.library_parent_live_guard() returns trigger
  language plpgsql set search_path = ''
as $$
declare
  folder text := to_jsonb(new) ->> tg_argv[0];
  folder_deleted_at timestamptz;
begin
  -- Only a row that becomes live in a folder: inserted, moved, or revived.
  if folder is null or new.deleted_at is not null
     or (tg_op = 'UPDATE' and old.deleted_at is null and (to_jsonb(old) ->> tg_argv[0]) is not distinct from folder) then
    return new;
  end if;
  select deleted_at into folder_deleted_at from public.library_folders
    where owner_id = new.owner_id and id = folder for key share;
  if found and folder_deleted_at is not null then
    raise exception 'A live folder or document cannot be placed in a deleted folder.'
      using errcode = 'P0001';
  end if;
  return new;
end
$$;

create or replace trigger library_folders_inserted before insert on public.library_folders
  for each row execute function public.library_row_inserted();
create or replace trigger library_folders_updated before update on public.library_folders
  for each row execute function public.library_row_updated();
create or replace trigger library_folders_deletion_guard before update on public.library_folders
  for each row when (old.deleted_at is null and new.deleted_at is not null)
  execute function public.library_folder_deletion_guard();
create or replace trigger library_folders_parent_live before insert or update on public.library_folders
  for each row execute function public.library_parent_live_guard('parent_id');
create or replace trigger library_documents_inserted before insert on public.library_documents
  for each row execute function public.library_row_inserted();
create or replace trigger library_documents_updated before update on public.library_documents
  for each row execute function public.library_row_updated();
create or replace trigger library_documents_folder_live before insert or update on public.library_documents
  for each row execute function public.library_parent_live_guard('folder_id');

alter table public.library_folders enable row level security;
alter table public.library_folders force row level security;
alter table public.library_documents enable row level security;
alter table public.library_documents force row level security;

-- The platform grants new tables to every API role by default: take that back first.
revoke all on public.library_folders, public.library_documents from public, anon, authenticated;
grant select, insert, update on public.library_folders, public.library_documents to authenticated;
revoke all on function public.library_row_inserted(), public.library_row_updated(),
  public.library_folder_deletion_guard(), public.library_parent_live_guard() from public, anon, authenticated;

drop policy if exists library_folders_select on public.library_folders;
create policy library_folders_select on public.library_folders for select to authenticated
  using (owner_id = (select auth.uid()));
drop policy if exists library_folders_insert on public.library_folders;
create policy library_folders_insert on public.library_folders for insert to authenticated
  with check (owner_id = (select auth.uid()));
drop policy if exists library_folders_update on public.library_folders;
create policy library_folders_update on public.library_folders for update to authenticated
  using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));

drop policy if exists library_documents_select on public.library_documents;
create policy library_documents_select on public.library_documents for select to authenticated
  using (owner_id = (select auth.uid()));
drop policy if exists library_documents_insert on public.library_documents;
create policy library_documents_insert on public.library_documents for insert to authenticated
  with check (owner_id = (select auth.uid()));
drop policy if exists library_documents_update on public.library_documents;
create policy library_documents_update on public.library_documents for update to authenticated
  using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));
