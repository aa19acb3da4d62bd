// The content policy the launcher sends with the page. The two framework
// sources (its file scheme and its command channel) are the launcher
// window's own; the page itself never needs them.
export const FRAMEWORK_FILE_SOURCE = 'zev:';
export const CHANNEL_SOURCES = 'zev-ipc: http://zev-ipc.localhost';

export function contentPolicy(scriptHash) {
  return [
    "default-src 'self'",
    `img-src 'self' data: ${FRAMEWORK_FILE_SOURCE}`,
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self' data:",
    `script-src 'self' ${scriptHash}`,
    `connect-src ${CHANNEL_SOURCES}`,
  ].join('; ');
}
