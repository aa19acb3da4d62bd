// The window tests' page: exercises the bridge from inside the real window
// and prints what it saw as "ZEVTEST <json>" lines on the test build's
// standard output.
const out = (kind, data) => window.webkit.messageHandlers.zevtest.postMessage(JSON.stringify({ kind, ...data }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
const b = window.__ZEV_BRIDGE__;

const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));

async function sha256Source(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return "'sha256-" + btoa(String.fromCharCode(...digest)) + "'";
}

// A frame of our own origin sees the message handler but not the bridge,
// and cannot speak without the bridge's secret; a frame of any other origin
// is not even loaded.
function frameReport(site) {
  const outside = document.createElement('iframe');
  outside.src = site + 'frame';
  document.body.appendChild(outside);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ timeout: true }), 8000);
    window.addEventListener('message', (e) => {
      if (e.data && e.data.frameReport) {
        clearTimeout(timer);
        resolve(e.data.frameReport);
      }
    });
    const frame = document.createElement('iframe');
    frame.src = '/assets/frame.html';
    document.body.appendChild(frame);
  });
}

async function run() {
  const r = {};
  r.bridge = b ? { label: b.label, keys: Object.keys(b).sort() } : null;
  if (!b) return r;
  r.info = await settle(b.invoke('info', {}));
  r.unknown = await settle(b.invoke('no_such_command', {}));
  r.otherCase = await settle(b.invoke('Info', {}));
  r.badArgs = await settle(b.invoke('open_url', {}));

  // An event from a task thread, before that task's answer.
  const order = [];
  let progress = null;
  const unlisten = await b.listen('progress', (p) => {
    if (!progress) progress = p;
    order.push('event');
  });
  const dropped = await b.listen('progress', () => order.push('dropped listener'));
  await b.unlisten('progress', dropped);
  r.check = await settle(b.invoke('check', { full: false }).finally(() => order.push('answer')));
  await sleep(100);
  r.progress = progress;
  r.eventBeforeAnswer = order[0] === 'event' && order.includes('answer');
  r.order = order.slice(0, 5);
  await b.unlisten('progress', unlisten);

  // A burst: every call answered once, in order.
  const n = 1000;
  const answered = new Array(n).fill(0);
  const seq = [];
  await Promise.all(
    Array.from({ length: n }, (_, i) =>
      b.invoke('info', {}).then(() => {
        answered[i] += 1;
        seq.push(i);
      }),
    ),
  );
  r.burst = {
    answered: answered.filter((c) => c === 1).length,
    inOrder: seq.every((v, i) => v === i),
  };

  // No web request leaves the page.
  const site = r.info.value ? r.info.value.siteUrl : 'http://127.0.0.1:9/';
  r.fetchOut = await settle(fetch(site + 'fetched').then((res) => res.status));
  r.fetchOut = r.fetchOut.error ? 'blocked: ' + r.fetchOut.error : 'answered ' + r.fetchOut.value;

  // The policy as served, and the bundle it names.
  const page = await fetch('/index.html');
  r.policy = page.headers.get('Content-Security-Policy');
  r.pageType = page.headers.get('Content-Type');
  const bundle = await fetch('/assets/probe-T3st0001.js');
  r.bundleType = bundle.headers.get('Content-Type');
  r.bundleHash = await sha256Source(await bundle.arrayBuffer());
  r.types = {};
  for (const path of ['/assets/probe.css', '/assets/img/dot.png', '/assets/fonts/sample.woff2', '/assets/data/sample.json', '/icons/icon.svg']) {
    const res = await fetch(path);
    r.types[path] = res.headers.get('Content-Type');
  }
  r.missing = (await fetch('/assets/none.js')).status;

  // An inline script is not run.
  const inline = document.createElement('script');
  inline.textContent = 'window.__inlineRan = true;';
  document.head.appendChild(inline);
  await sleep(50);
  r.inlineRan = window.__inlineRan === true;

  r.frame = await frameReport(site);

  // Window operations outside the set, or with bad arguments, are refused.
  r.badOp = await settle(b.window('setTitle', { title: 'x' }));
  r.badSize = await settle(b.window('setSize', { width: 'wide' }));
  r.toggle = await settle(b.window('toggleMaximize').then(() => 'ignored'));

  // Kept by the engine in the launcher's folder from one run to the next.
  r.stored = localStorage.getItem('zev-probe-runs');
  localStorage.setItem('zev-probe-runs', String(Number(r.stored || 0) + 1));

  r.language = navigator.language;
  r.languages = navigator.languages;

  // New windows and navigation away are refused; this document stays.
  r.popup = window.open(site + 'popup') === null;
  location.href = site + 'navigated';
  await sleep(800);
  r.afterNavigation = await settle(b.invoke('info', {}));
  r.location = location.href;
  r.violations = violations;
  return r;
}

(async () => {
  let result;
  try {
    result = await run();
  } catch (e) {
    result = { exception: String(e && e.stack ? e.stack : e) };
  }
  out('result', result);
  // The window stays hidden until the page shows it.
  await sleep(1500);
  await b.window('setSize', { width: 1000, height: 600 });
  await b.window('center');
  await b.window('show');
  await b.window('setFocus');
  out('shown', {});
  await sleep(1500);
  out('closing', {});
  await b.window('close');
})();
