// Objects and channels through the official client: a duplicate upload, info, list and
// download; a private channel joined by its owner and refused to another user; two clients
// exchanging a broadcast with ack and without self-delivery; a send while not subscribed.
'use strict';

const { env, newClient, record, run } = require('./common');

function subscribe(channel) {
  return new Promise((resolve) => {
    channel.subscribe((status, err) => {
      if (status === 'SUBSCRIBED' || status === 'CHANNEL_ERROR' || status === 'TIMED_OUT' || status === 'CLOSED') {
        resolve({ status, reason: err ? String(err.message || err) : '' });
      }
    });
  });
}

function waitFor(predicate, ms) {
  return new Promise((resolve) => {
    const started = Date.now();
    const timer = setInterval(() => {
      if (predicate() || Date.now() - started > ms) {
        clearInterval(timer);
        resolve(predicate());
      }
    }, 20);
  });
}

run(async () => {
  const password = env('VELMORA_PASSWORD');
  const a = newClient();
  const a2 = newClient();
  const b = newClient();
  const { data: signedA } = await a.auth.signInWithPassword({ email: env('VELMORA_EMAIL_A'), password });
  await a2.auth.signInWithPassword({ email: env('VELMORA_EMAIL_A'), password });
  await b.auth.signInWithPassword({ email: env('VELMORA_EMAIL_B'), password });
  const owner = signedA.user.id;
  const bucket = a.storage.from('pdf-velmora-vault');
  const vault = '0123456789abcdef0123456789abcdef';
  const path = `${owner}/${vault}/snapshots-v2/${'a'.repeat(64)}.json`;
  const bytes = Buffer.from('{"descriptor":true}');

  let { data, error } = await bucket.upload(path, bytes, { contentType: 'application/octet-stream', cacheControl: '0', upsert: false });
  record('upload', error, { path: data && data.path });
  ({ error } = await bucket.upload(path, bytes, { contentType: 'application/octet-stream', cacheControl: '0', upsert: false }));
  record('upload_duplicate', error, { status_code: error && error.statusCode });
  ({ data, error } = await bucket.info(path));
  record('info', error, { size: data && data.size });
  ({ data, error } = await bucket.list(`${owner}/${vault}/snapshots-v2`, { limit: 100, offset: 0, sortBy: { column: 'name', order: 'asc' } }));
  record('list', error, { names: data && data.map((entry) => entry.name), size: data && data[0] && data[0].metadata.size });
  ({ data, error } = await a.storage.from('pdf-velmora-vault').download(path));
  record('download', error, { same: Boolean(data) && Buffer.from(await data.arrayBuffer()).equals(bytes) });
  ({ error } = await b.storage.from('pdf-velmora-vault').upload(`${owner}/intruder.json`, bytes));
  record('upload_other_folder', error);

  const topic = `library-sync:${owner}`;
  const options = { config: { private: true, broadcast: { ack: true, self: false }, presence: { key: '' } } };
  const refused = b.channel(topic, options);
  const refusal = await subscribe(refused);
  record('join_other_user', refusal.status === 'SUBSCRIBED' ? null : { code: refusal.status }, { unauthorized: refusal.reason.includes('Unauthorized') });
  await b.removeChannel(refused);

  await a.realtime.setAuth();
  await a2.realtime.setAuth();
  const sender = a.channel(topic, options);
  const receiver = a2.channel(topic, options);
  let senderHeard = 0;
  let receiverHeard = 0;
  sender.on('broadcast', { event: 'library_changed' }, () => { senderHeard += 1; });
  receiver.on('broadcast', { event: 'library_changed' }, () => { receiverHeard += 1; });
  const joinedSender = await subscribe(sender);
  const joinedReceiver = await subscribe(receiver);
  record('join_own', joinedSender.status === 'SUBSCRIBED' && joinedReceiver.status === 'SUBSCRIBED' ? null : { code: joinedSender.status });

  const acknowledged = await sender.send({ type: 'broadcast', event: 'library_changed', payload: {} });
  await waitFor(() => receiverHeard > 0, 3000);
  record('broadcast', acknowledged === 'ok' ? null : { code: acknowledged }, { receiver: receiverHeard, sender: senderHeard });

  // Over HTTP, as a channel object that is not subscribed sends. The client hands back the joined
  // channel of a topic it already has, whose send would go over the socket, so the HTTP delivery
  // is asked for by name.
  const unsubscribed = a.channel(topic, options);
  let overHttp = 'ok';
  try {
    await unsubscribed.httpSend('library_changed', {});
  } catch (failure) {
    overHttp = String((failure && failure.message) || failure);
  }
  await waitFor(() => receiverHeard > 1, 3000);
  record('send_over_http', overHttp === 'ok' ? null : { code: overHttp }, { receiver: receiverHeard });
  await a.removeChannel(unsubscribed);
  await a.removeChannel(sender);
  await a2.removeChannel(receiver);
  a.realtime.disconnect();
  a2.realtime.disconnect();
  b.realtime.disconnect();
});
