-- The escrowed vault of each account: one row per owner naming the vault and holding 1 to 3
-- sealed envelopes of its PIN record. Owners create their row; afterwards only the two
-- procedures below change it, and only for a caller who names the version they read and proves
-- the rotation secret whose SHA-256 the row keeps. The hash itself is never readable.

-- An envelope list as the procedures and the table accept it: a JSON array of 1 to 3 distinct
-- objects, each with version 1, a 32-hex id, a text salt and a text ciphertext, each at most
-- 8,192 characters of JSON.
create or replace function public.account_vault_envelopes_valid(p_envelopes jsonb) returns boolean
  language plpgsql immutable set search_path = ''
as $$
declare
  envelope jsonb;
  ids text[] := '{}';
begin
  if p_envelopes is null or jsonb_typeof(p_envelopes) <> 'array'
     or jsonb_array_length(p_envelopes) not between 1 and 3 then
    return false;
  end if;
  for envelope in select value from jsonb_array_elements(p_envelopes) loop
    if jsonb_typeof(envelope) <> 'object'
       or envelope -> 'version' is distinct from '1'::jsonb
       or jsonb_typeof(envelope -> 'id') is distinct from 'string'
       or (envelope ->> 'id') !~ '^[a-f0-9]{32}$'
       or (envelope ->> 'id') = any (ids)
       or jsonb_typeof(envelope -> 'salt') is distinct from 'string'
       or jsonb_typeof(envelope -> 'ciphertext') is distinct from 'string'
       or char_length(envelope::text) > 8192 then
      return false;
    end if;
    ids := ids || (envelope ->> 'id');
  end loop;
  return true;
end
$$;

create table if not exists public.account_vaults (
  owner_id uuid primary key,
  vault_id text not null,
  version bigint not null default 1,
  envelopes jsonb not null,
  rotation_secret_hash text not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint account_vaults_vault_id_format check (vault_id ~ '^[a-f0-9]{32}$'),
  constraint account_vaults_version_positive check (version >= 1),
  constraint account_vaults_envelopes_valid check (public.account_vault_envelopes_valid(envelopes)),
  constraint account_vaults_secret_hash_format check (rotation_secret_hash ~ '^[a-f0-9]{64}$')
);

create or replace function public.account_vaults_inserted() returns trigger
  language plpgsql set search_path = ''
as $$
begin
  new.version := 1;
  new.created_at := now();
  new.updated_at := now();
  return new;
end
$$;
create or replace trigger account_vaults_inserted before insert on public.account_vaults
  for each row execute function public.account_vaults_inserted();

alter table public.account_vaults enable row level security;
alter table public.account_vaults force row level security;
revoke all on public.account_vaults from public, anon, authenticated;
grant select (owner_id, vault_id, version, envelopes, created_at, updated_at)
  on public.account_vaults to authenticated;
grant insert (owner_id, vault_id, envelopes, rotation_secret_hash) on public.account_vaults
  to authenticated;
revoke all on function public.account_vaults_inserted() from public, anon, authenticated;

-- Reading and changing apply to every role, not just authenticated: the procedures run as the
-- table's owner, whom forced row rules bind too, and the grants above already keep every other
-- role from updating (and anon from reading) at all.
drop policy if exists account_vaults_select on public.account_vaults;
create policy account_vaults_select on public.account_vaults for select
  using (owner_id = (select auth.uid()));
drop policy if exists account_vaults_insert on public.account_vaults;
create policy account_vaults_insert on public.account_vaults for insert to authenticated
  with check (owner_id = (select auth.uid()));
drop policy if exists account_vaults_update on public.account_vaults;
create policy account_vaults_update on public.account_vaults for update
  using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));

-- Helpers of the two procedures, run with the procedures' rights (never granted to callers).
-- The caller's row, locked, when it names the vault and version given and the secret matches
-- the stored hash; otherwise an error and nothing changes.
create or replace function public.account_vault_for_replacement(
  p_vault_id text, p_expected_version bigint, p_envelopes jsonb, p_rotation_secret text)
  returns public.account_vaults
  language plpgsql set search_path = ''
as $$
declare
  caller uuid := auth.uid();
  current_row public.account_vaults;
begin
  if caller is null then
    raise exception 'Only a signed-in owner can change their vault row.' using errcode = 'P0001';
  end if;
  if not public.account_vault_envelopes_valid(p_envelopes) then
    raise exception 'The envelope list is not valid.' using errcode = 'P0001';
  end if;
  if p_rotation_secret is null or p_rotation_secret !~ '^[a-f0-9]{64}$' then
    raise exception 'The rotation secret is not valid.' using errcode = 'P0001';
  end if;
  select * into current_row from public.account_vaults where owner_id = caller for update;
  if not found or current_row.vault_id is distinct from p_vault_id
     or current_row.version is distinct from p_expected_version
     or encode(sha256(decode(p_rotation_secret, 'hex')), 'hex') <> current_row.rotation_secret_hash then
    raise exception 'The vault row does not match the expected vault, version and secret.'
      using errcode = 'P0001';
  end if;
  return current_row;
end
$$;

create or replace function public.account_vault_store_envelopes(p_owner uuid, p_envelopes jsonb)
  returns void
  language plpgsql set search_path = ''
as $$
begin
  update public.account_vaults
     set envelopes = p_envelopes, version = version + 1, updated_at = now()
   where owner_id = p_owner;
end
$$;

-- Adds and removes envelopes that carry the same PIN record: the new list is the old one with
-- some envelopes left out (order kept) and at most one new envelope at its end. Reordering or
-- rewriting an existing envelope is refused.
create or replace function public.rotate_account_vault_envelopes(
  p_vault_id text, p_expected_version bigint, p_envelopes jsonb, p_rotation_secret text)
  returns void
  language plpgsql security definer set search_path = ''
as $$
declare
  current_row public.account_vaults;
  old_count integer;
  new_count integer;
  old_index integer := 0;
  new_index integer;
  old_ids text[];
begin
  current_row := public.account_vault_for_replacement(
    p_vault_id, p_expected_version, p_envelopes, p_rotation_secret);
  old_count := jsonb_array_length(current_row.envelopes);
  new_count := jsonb_array_length(p_envelopes);
  select coalesce(array_agg(value ->> 'id'), '{}') into old_ids
    from jsonb_array_elements(current_row.envelopes);
  for new_index in 0 .. new_count - 1 loop
    while old_index < old_count
          and current_row.envelopes -> old_index <> p_envelopes -> new_index loop
      old_index := old_index + 1;
    end loop;
    if old_index < old_count then
      old_index := old_index + 1;
    elsif new_index <> new_count - 1 or (p_envelopes -> new_index ->> 'id') = any (old_ids) then
      raise exception 'A rotation keeps the existing envelopes unchanged and in order and adds at most one at the end.'
        using errcode = 'P0001';
    end if;
  end loop;
  perform public.account_vault_store_envelopes(current_row.owner_id, p_envelopes);
end
$$;

-- Replaces every envelope, for a changed PIN record.
create or replace function public.replace_account_vault_pin_envelopes(
  p_vault_id text, p_expected_version bigint, p_envelopes jsonb, p_rotation_secret text)
  returns void
  language plpgsql security definer set search_path = ''
as $$
declare
  current_row public.account_vaults;
begin
  current_row := public.account_vault_for_replacement(
    p_vault_id, p_expected_version, p_envelopes, p_rotation_secret);
  perform public.account_vault_store_envelopes(current_row.owner_id, p_envelopes);
end
$$;

create or replace function public.account_vault_pin_change_available() returns boolean
  language sql stable set search_path = ''
as $$
  select true
$$;

revoke all on function
  public.account_vault_envelopes_valid(jsonb),
  public.account_vault_for_replacement(text, bigint, jsonb, text),
  public.account_vault_store_envelopes(uuid, jsonb),
  public.rotate_account_vault_envelopes(text, bigint, jsonb, text),
  public.replace_account_vault_pin_envelopes(text, bigint, jsonb, text),
  public.account_vault_pin_change_available()
  from public, anon, authenticated;
-- The table's check calls the validator with the inserting role's rights.
grant execute on function
  public.account_vault_envelopes_valid(jsonb),
  public.rotate_account_vault_envelopes(text, bigint, jsonb, text),
  public.replace_account_vault_pin_envelopes(text, bigint, jsonb, text),
  public.account_vault_pin_change_available()
  to authenticated;
