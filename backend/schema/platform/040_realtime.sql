-- Local stand-in of the platform's realtime schema: the message table whose row rules decide
-- who may join (select) and send (insert) on a private topic, and the topic of the check.
create schema if not exists realtime;
grant usage on schema realtime to anon, authenticated;

create table if not exists realtime.messages (
  id bigserial primary key,
  topic text not null,
  extension text not null,
  event text,
  payload jsonb,
  private boolean not null default false,
  inserted_at timestamp not null default now(),
  updated_at timestamp not null default now()
);

alter table realtime.messages enable row level security;
grant select, insert on realtime.messages to anon, authenticated;
grant usage on sequence realtime.messages_id_seq to anon, authenticated;

-- The topic being authorised (without the "realtime:" prefix of the socket protocol).
create or replace function realtime.topic() returns text
  language sql stable set search_path = ''
as $$
  select nullif(current_setting('realtime.topic', true), '')
$$;
