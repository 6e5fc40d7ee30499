-- Private broadcast topics: "library-sync:<user id>" and "vault-sync:<user id>:<vault id>".
-- Joining (and receiving) is a select on realtime.messages, sending an insert; only the user
-- named in the topic may do either.

drop policy if exists pdf_velmora_topics_receive on realtime.messages;
create policy pdf_velmora_topics_receive on realtime.messages for select to authenticated
  using (extension = 'broadcast'
         and (realtime.topic() = 'library-sync:' || (select auth.uid())::text
              or (left(realtime.topic(), 48) = 'vault-sync:' || (select auth.uid())::text || ':'
                  and substr(realtime.topic(), 49) ~ '^[a-f0-9]{32}$')));

drop policy if exists pdf_velmora_topics_send on realtime.messages;
create policy pdf_velmora_topics_send on realtime.messages for insert to authenticated
  with check (extension = 'broadcast'
              and (realtime.topic() = 'library-sync:' || (select auth.uid())::text
                   or (left(realtime.topic(), 48) = 'vault-sync:' || (select auth.uid())::text || ':'
                       and substr(realtime.topic(), 49) ~ '^[a-f0-9]{32}$')));
