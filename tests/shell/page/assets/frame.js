// Runs in a frame of the page: tries every way onto the channel and tells
// the page what happened.
(async () => {
  const report = { origin: String(window.origin) };
  report.bridgeHere = typeof window.__ZEV_BRIDGE__;
  try {
    report.parentBridge = typeof window.parent.__ZEV_BRIDGE__;
  } catch (e) {
    report.parentBridge = 'blocked: ' + e.name;
  }
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zev;
  report.handlerVisible = !!channel;
  if (channel) {
    for (const token of ['', 'guess']) {
      try {
        const answer = await channel.postMessage(JSON.stringify({ kind: 'invoke', name: 'info', args: {}, token }));
        report['direct' + token] = 'answered: ' + answer;
      } catch (e) {
        report['direct' + token] = 'refused: ' + e;
      }
    }
  }
  window.parent.postMessage({ frameReport: report }, '*');
})();
