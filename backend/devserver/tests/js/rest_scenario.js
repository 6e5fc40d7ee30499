// Rows and procedures through postgrest-js (inside the official client): filters, insert,
// update, rpc, single and maybeSingle, and another user's rows.
'use strict';

const { env, newClient, record, run } = require('./common');

run(async () => {
  const a = newClient();
  const b = newClient();
  const password = env('VELMORA_PASSWORD');
  let { data, error } = await a.auth.signInWithPassword({ email: env('VELMORA_EMAIL_A'), password });
  const ownerA = data.user.id;
  ({ data, error } = await b.auth.signInWithPassword({ email: env('VELMORA_EMAIL_B'), password }));
  const ownerB = data.user.id;
  const folder = 'f0000000000000000000000000000001';
  const vault = '0123456789abcdef0123456789abcdef';

  ({ data, error } = await a.from('library_folders')
    .insert({ owner_id: ownerA, id: folder, name: 'Folder', revision: 7 })
    .select('id,name,parent_id,revision,deleted_at,updated_at').single());
  record('insert_folder', error, { revision: data && data.revision });

  ({ error } = await a.from('library_folders').insert({ owner_id: ownerA, id: folder, name: 'Again' }));
  record('insert_duplicate', error);

  ({ data, error } = await a.from('library_folders').update({ name: 'Renamed' })
    .eq('owner_id', ownerA).eq('id', folder).eq('revision', 1).is('deleted_at', null)
    .select('id,revision').maybeSingle());
  record('update_folder', error, { revision: data && data.revision });

  ({ data, error } = await a.from('library_folders').update({ name: 'Late' })
    .eq('owner_id', ownerA).eq('id', folder).eq('revision', 1).select('id').maybeSingle());
  record('update_stale', error, { row: data });

  ({ data, error } = await a.from('library_folders').select('id,name').eq('owner_id', ownerA)
    .order('id', { ascending: false, nullsFirst: false }).range(0, 199));
  record('list_folders', error, { count: data && data.length, name: data && data[0] && data[0].name });

  ({ data, error } = await b.from('library_folders').select('id').eq('owner_id', ownerA));
  record('other_user_reads', error, { count: data && data.length });

  ({ error } = await b.from('library_folders').insert({ owner_id: ownerA, id: 'f0000000000000000000000000000002', name: 'x' }));
  record('other_user_inserts', error);

  ({ data, error } = await b.from('library_folders').update({ name: 'Mine' }).eq('owner_id', ownerA).select('id'));
  record('other_user_updates', error, { count: data && data.length });

  ({ error } = await a.from('account_vaults').insert({
    owner_id: ownerA, vault_id: vault,
    envelopes: [{ version: 1, id: '0'.repeat(31) + '1', salt: 'c2FsdA==', ciphertext: 'Y2lwaGVy' }],
    rotation_secret_hash: '66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925',
  }));
  record('insert_vault', error);

  ({ data, error } = await a.from('account_vaults').select('owner_id,vault_id,version,envelopes').eq('owner_id', ownerA).maybeSingle());
  record('load_vault', error, { version: data && data.version, envelopes: data && data.envelopes.length });

  const rotation = {
    p_vault_id: vault, p_expected_version: 1, p_rotation_secret: '0'.repeat(64),
    p_envelopes: [
      { version: 1, id: '0'.repeat(31) + '1', salt: 'c2FsdA==', ciphertext: 'Y2lwaGVy' },
      { version: 1, id: '0'.repeat(31) + '2', salt: 'c2FsdA==', ciphertext: 'Y2lwaGVy' },
    ],
  };
  ({ error } = await b.rpc('rotate_account_vault_envelopes', rotation));
  record('other_user_rotates', error);
  ({ error } = await a.rpc('rotate_account_vault_envelopes', rotation));
  record('rotate', error);
  ({ error } = await a.rpc('rotate_account_vault_envelopes', rotation));
  record('rotate_stale', error);
  ({ data, error } = await a.rpc('account_vault_pin_change_available'));
  record('pin_change_available', error, { value: data });
  ({ error } = await a.rpc('no_such_function'));
  record('missing_function', error);

  ({ data, error } = await a.from('library_folders').select('id').eq('owner_id', ownerA).single());
  record('single', error, { id: data && data.id });
  ({ data, error } = await a.from('library_folders').select('id').eq('owner_id', ownerB).maybeSingle());
  record('maybe_single_none', error, { row: data });
  ({ error } = await a.from('no_such_table').select('id'));
  record('missing_table', error);
});
