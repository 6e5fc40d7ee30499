-- Local stand-in of the platform's sign-in schema: the request claims helpers the row rules call,
-- and the tables the development server's sign-in service keeps. Passwords are bcrypt hashes;
-- refresh tokens and one-time codes are stored only as SHA-256 hex of their text.
create schema if not exists extensions;
create extension if not exists pgcrypto with schema extensions;

create schema if not exists auth;
grant usage on schema auth to anon, authenticated;

-- The claims of the request's access token, set per transaction by the server.
create or replace function auth.jwt() returns jsonb
  language sql stable set search_path = ''
as $$
  select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb
$$;

-- The signed-in user, or null for the anonymous role.
create or replace function auth.uid() returns uuid
  language sql stable set search_path = ''
as $$
  select nullif(auth.jwt() ->> 'sub', '')::uuid
$$;

create or replace function auth.role() returns text
  language sql stable set search_path = ''
as $$
  select auth.jwt() ->> 'role'
$$;

create table if not exists auth.users (
  id uuid primary key default gen_random_uuid(),
  email text not null,
  encrypted_password text,
  email_confirmed_at timestamptz,
  raw_user_meta_data jsonb not null default '{}',
  raw_app_meta_data jsonb not null default '{"provider": "email", "providers": ["email"]}',
  is_anonymous boolean not null default false,
  confirmation_sent_at timestamptz,
  recovery_sent_at timestamptz,
  last_sign_in_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint users_email_lower check (email = lower(email))
);
create unique index if not exists users_email_key on auth.users (email);

create table if not exists auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index if not exists sessions_user_id_idx on auth.sessions (user_id);

create table if not exists auth.refresh_tokens (
  id bigserial primary key,
  token_hash text not null unique,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  revoked boolean not null default false,
  created_at timestamptz not null default now(),
  revoked_at timestamptz
);
-- For databases made before the column: when a token was rotated decides whether presenting it
-- again is a concurrent refresh of its device or a stolen token.
alter table auth.refresh_tokens add column if not exists revoked_at timestamptz;
create index if not exists refresh_tokens_session_idx on auth.refresh_tokens (session_id);

-- One live code per user and kind: a new e-mail replaces the previous code.
create table if not exists auth.one_time_tokens (
  user_id uuid not null references auth.users (id) on delete cascade,
  token_type text not null check (token_type in ('signup', 'recovery')),
  token_hash text not null,
  expires_at timestamptz not null,
  created_at timestamptz not null default now(),
  failed_attempts integer not null default 0,
  primary key (user_id, token_type)
);
-- Wrong codes tried against the live one; enough of them void it.
alter table auth.one_time_tokens add column if not exists failed_attempts integer not null default 0;

-- The PKCE challenge a sign-up names; kept for the confirmation link's exchange.
create table if not exists auth.flow_state (
  id uuid primary key default gen_random_uuid(),
  user_id uuid references auth.users (id) on delete cascade,
  code_challenge text not null,
  code_challenge_method text not null,
  created_at timestamptz not null default now()
);

-- Mail the platform would send, kept here instead: the local server sends nothing anywhere.
create table if not exists auth.outbox (
  id bigserial primary key,
  email text not null,
  kind text not null check (kind in ('signup', 'recovery')),
  token text not null,
  created_at timestamptz not null default now()
);
