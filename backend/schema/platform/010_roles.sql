-- Local stand-in of the hosted platform: never deployed. The roles the platform's REST, storage
-- and realtime services switch to for each request. Roles belong to the whole cluster, so they
-- are created only when missing; none of them has a password (the local cluster admits its
-- own Unix socket only).
do $$
begin
  if not exists (select from pg_catalog.pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select from pg_catalog.pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  if not exists (select from pg_catalog.pg_roles where rolname = 'service_role') then
    create role service_role nologin noinherit bypassrls;
  end if;
  -- The login the development server's request connections use: it holds no rights of its
  -- own and can only become one of the roles above.
  if not exists (select from pg_catalog.pg_roles where rolname = 'authenticator') then
    create role authenticator login noinherit;
  end if;
end
$$;

grant anon, authenticated to authenticator;
