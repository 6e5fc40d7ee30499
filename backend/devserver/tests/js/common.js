// Shared by the cross-check scenarios: the official client pointed at the development server,
// the control port, and one line of JSON per step for the C++ test to compare.
'use strict';

const { createClient } = require('@supabase/supabase-js');
const ws = require('ws');

const env = (name) => {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set`);
  }
  return value;
};

function newClient() {
  return createClient(env('VELMORA_URL'), env('VELMORA_KEY'), {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, flowType: 'pkce' },
    realtime: { transport: ws },
  });
}

async function control(method, path, body) {
  const response = await fetch(env('VELMORA_CONTROL') + path, {
    method,
    headers: { Authorization: `Bearer ${env('VELMORA_CONTROL_TOKEN')}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (response.status !== 200) {
    throw new Error(`control ${path}: ${response.status}`);
  }
  return response.json();
}

async function latestCode(email, kind) {
  const { mails } = await control('GET', `/outbox?email=${encodeURIComponent(email)}`);
  const matching = mails.filter((mail) => mail.kind === kind);
  return matching.length ? matching[matching.length - 1].token : '';
}

const results = [];

// Records one step: "ok" or the error's code, and any facts the test compares.
function record(step, error, facts = {}) {
  results.push({ step, outcome: error ? (error.code || error.name || `status ${error.status}`) : 'ok', ...facts });
}

async function run(scenario) {
  try {
    await scenario();
  } catch (failure) {
    results.push({ step: 'crashed', outcome: String(failure && failure.stack ? failure.stack : failure) });
  }
  process.stdout.write(JSON.stringify(results) + '\n');
  process.exit(0);
}

module.exports = { env, newClient, control, latestCode, record, run };
