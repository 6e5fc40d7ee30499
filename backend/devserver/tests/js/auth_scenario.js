// Sign-up with confirmation, sign-in, errors, refresh, recovery and sign-out through the
// official client, for the C++ test to compare with its own expectations.
'use strict';

const { env, newClient, control, latestCode, record, run } = require('./common');

run(async () => {
  const email = env('VELMORA_EMAIL');
  const password = env('VELMORA_PASSWORD');
  const newPassword = `${password}-next`;
  const client = newClient();

  let { data, error } = await client.auth.signUp({ email, password, options: { data: { display_name: 'Ana' } } });
  const userId = data && data.user ? data.user.id : null;
  record('sign_up', error, { session: Boolean(data && data.session), email: data && data.user ? data.user.email : null });

  ({ error } = await client.auth.signInWithPassword({ email, password }));
  record('sign_in_unconfirmed', error);

  const signupCode = await latestCode(email, 'signup');
  ({ data, error } = await client.auth.verifyOtp({ email, token: signupCode, type: 'signup' }));
  record('verify_signup', error, { session: Boolean(data && data.session), same_user: Boolean(data && data.user && data.user.id === userId) });

  ({ data, error } = await client.auth.signUp({ email, password }));
  record('sign_up_again', error, {
    session: Boolean(data && data.session),
    looks_like_user: Boolean(data && data.user && data.user.email === email && data.user.identities.length === 1),
    same_user: Boolean(data && data.user && data.user.id === userId),
  });

  ({ error } = await client.auth.signInWithPassword({ email, password: `${password}x` }));
  record('sign_in_wrong_password', error);

  ({ data, error } = await client.auth.signInWithPassword({ email, password }));
  record('sign_in', error, { same_user: Boolean(data && data.user && data.user.id === userId) });
  const firstAccess = data && data.session ? data.session.access_token : '';
  const firstRefresh = data && data.session ? data.session.refresh_token : '';

  ({ data, error } = await client.auth.getUser());
  record('get_user', error, { display_name: data && data.user ? data.user.user_metadata.display_name : null });

  ({ error } = await client.auth.updateUser({ password }));
  record('update_same_password', error);

  ({ error } = await client.auth.updateUser({ password: '12345' }));
  record('update_weak_password', error);

  ({ data, error } = await client.auth.refreshSession());
  record('refresh', error, { rotated: Boolean(data && data.session && data.session.refresh_token !== firstRefresh) });

  // Another client (a failed refresh makes a client drop its own session) presents the rotated
  // token at once: the same device refreshing twice, which goes through.
  ({ error } = await newClient().auth.refreshSession({ refresh_token: firstRefresh }));
  record('refresh_reused_at_once', error);
  // A minute later it is a copy someone kept: refused, and the session ends with every newer token.
  await control('POST', '/sql', {
    statement: "update auth.refresh_tokens set revoked_at = now() - interval '1 minute' where revoked and user_id = ?::uuid",
    values: [userId],
  });
  ({ error } = await newClient().auth.refreshSession({ refresh_token: firstRefresh }));
  record('refresh_reused', error);
  ({ error } = await client.auth.refreshSession());
  record('refresh_after_reuse', error);

  ({ error } = await client.auth.resetPasswordForEmail(email));
  record('recover', error);
  const recoveryCode = await latestCode(email, 'recovery');
  const recovery = newClient();
  ({ data, error } = await recovery.auth.verifyOtp({ email, token: recoveryCode, type: 'recovery' }));
  record('verify_recovery', error, { eight_digits: /^\d{8}$/.test(recoveryCode), session: Boolean(data && data.session) });
  ({ error } = await recovery.auth.updateUser({ password: newPassword }));
  record('update_password', error);
  ({ error } = await newClient().auth.signInWithPassword({ email, password: newPassword }));
  record('sign_in_new_password', error);

  ({ error } = await recovery.auth.verifyOtp({ email, token: '00000000', type: 'recovery' }));
  record('verify_wrong_code', error);

  ({ error } = await client.auth.signOut({ scope: 'local' }));
  record('sign_out', error);
  ({ error } = await client.auth.getUser(firstAccess));
  record('get_user_after_sign_out', error);

  ({ error } = await newClient().auth.resetPasswordForEmail(`nobody-${Date.now()}@velmora.test`));
  record('recover_unknown_address', error);
});
