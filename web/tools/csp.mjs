// The content policy the launcher sends with the page (the window's own
// scheme and origin, as src/shell/context.cpp writes it); the page itself
// never needs them.
export const FRAMEWORK_FILE_SOURCE = 'zev:';
export const CHANNEL_SOURCES = 'zev: zev://app';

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
