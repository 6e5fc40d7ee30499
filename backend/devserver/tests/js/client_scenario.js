// The steps the application's own backend client takes, through the official client, so a C++
// test can compare the requests the two sent: sign-up (code flow, confirmed at once), sign-in,
// refresh, a filtered page of rows and a procedure.
'use strict';

const { env, newClient, record, run } = require('./common');

run(async () => {
  const email = env('VELMORA_EMAIL');
  const password = env('VELMORA_PASSWORD');
  const client = newClient();

  let { data, error } = await client.auth.signUp({ email, password, options: { data: { display_name: 'Ana' } } });
  record('sign_up', error, { session: Boolean(data && data.session) });

  ({ data, error } = await client.auth.signInWithPassword({ email, password }));
  const userId = data && data.user ? data.user.id : null;
  record('sign_in', error, { user_id: userId });

  ({ error } = await client.auth.refreshSession());
  record('refresh', error);

  ({ error } = await client.from('library_folders').select('id,name').eq('owner_id', userId).is('deleted_at', null)
    .order('id', { ascending: false, nullsFirst: false }).range(0, 199));
  record('select', error);

  ({ error } = await client.rpc('account_vault_pin_change_available'));
  record('rpc', error);
});
