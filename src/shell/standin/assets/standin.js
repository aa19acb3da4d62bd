// Stands in for the launcher's page when a build carries none: shows the
// window and lets it be moved, minimised and closed.
const bridge = window.__ZEV_BRIDGE__;

async function fit() {
  if (!bridge) return;
  const n = Math.min(1, (screen.availWidth - 24) / 1200, (screen.availHeight - 24) / 720);
  try {
    if (n < 1) {
      document.documentElement.style.zoom = String(n);
      await bridge.window('setSize', { width: Math.floor(1200 * n), height: Math.floor(720 * n) });
      await bridge.window('center');
    }
  } catch {
    // shown at its own size
  }
  await bridge.window('show').catch(() => {});
  await bridge.window('setFocus').catch(() => {});
}

document.getElementById('close').addEventListener('click', () => {
  if (bridge) bridge.window('close').catch(() => {});
  else window.close();
});
document.getElementById('minimize').addEventListener('click', () => {
  if (bridge) bridge.window('minimize').catch(() => {});
});
document.addEventListener('mousedown', (e) => {
  if (!bridge || e.button !== 0 || e.detail !== 1) return;
  if (e.target instanceof Element && e.target.hasAttribute('data-drag-region')) {
    e.preventDefault();
    bridge.window('startDragging').catch(() => {});
  }
});
document.addEventListener('contextmenu', (e) => {
  if (bridge) e.preventDefault();
});
if (bridge) {
  bridge.invoke('info', {}).then(
    (info) => {
      document.getElementById('status').textContent = `ZEV Valdren Online ${info.version}`;
    },
    () => {},
  );
}
fit();
