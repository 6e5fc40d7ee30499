-- Local stand-in of the platform's storage schema: buckets, object rows (the bytes live beside
-- the server, named by the row id) and the path helpers object rules use.
create schema if not exists storage;
grant usage on schema storage to anon, authenticated;

create table if not exists storage.buckets (
  id text primary key,
  name text not null unique,
  owner uuid,
  public boolean not null default false,
  file_size_limit bigint,
  allowed_mime_types text[],
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table if not exists storage.objects (
  id uuid primary key default gen_random_uuid(),
  bucket_id text not null references storage.buckets (id),
  name text not null,
  owner uuid,
  owner_id text,
  metadata jsonb,
  user_metadata jsonb,
  version text,
  path_tokens text[] generated always as (string_to_array(name, '/')) stored,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  last_accessed_at timestamptz not null default now(),
  constraint objects_bucket_name_key unique (bucket_id, name)
);
create index if not exists objects_bucket_prefix_idx on storage.objects (bucket_id, name text_pattern_ops);

alter table storage.buckets enable row level security;
alter table storage.objects enable row level security;
-- As on the platform: the roles may try everything, the object rules decide.
grant select, insert, update, delete on storage.objects to anon, authenticated;
grant select on storage.buckets to anon, authenticated;

-- The folders of an object name, outermost first (1-based like every SQL array).
create or replace function storage.foldername(name text) returns text[]
  language sql immutable set search_path = ''
as $$
  select parts[1 : array_length(parts, 1) - 1]
  from (select string_to_array(name, '/') as parts) as split
$$;

create or replace function storage.filename(name text) returns text
  language sql immutable set search_path = ''
as $$
  select parts[array_length(parts, 1)]
  from (select string_to_array(name, '/') as parts) as split
$$;

create or replace function storage.extension(name text) returns text
  language sql immutable set search_path = ''
as $$
  select reverse(split_part(reverse(storage.filename(name)), '.', 1))
$$;
