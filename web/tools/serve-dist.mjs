// Serves dist/ on 127.0.0.1 as the launcher serves it: exact paths only, the
// page with the content policy.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { contentPolicy } from './csp.mjs';
import { listDist, scriptHashSource } from './dist-files.mjs';

const TYPES = {
  html: 'text/html; charset=utf-8',
  js: 'text/javascript',
  css: 'text/css',
  webp: 'image/webp',
  woff2: 'font/woff2',
  woff: 'font/woff',
};

export function serveDist(dist, port = 0) {
  const files = listDist(dist);
  const table = new Map(files.map((f) => [f.path, f]));
  const policy = contentPolicy(scriptHashSource(files));
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
    const file = table.get(path === '/' ? '/index.html' : path);
    if (!file) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    const ext = file.path.slice(file.path.lastIndexOf('.') + 1);
    const headers = { 'content-type': TYPES[ext] ?? 'application/octet-stream', 'cache-control': 'no-store' };
    if (ext === 'html') headers['content-security-policy'] = policy;
    res.writeHead(200, headers).end(readFileSync(file.full));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const { port: p } = server.address();
      resolve({ url: `http://127.0.0.1:${p}`, policy, close: () => new Promise((r) => server.close(() => r())) });
    });
  });
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const { join, dirname } = await import('node:path');
  const { fileURLToPath } = await import('node:url');
  const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
  const s = await serveDist(dist, Number(process.argv[2] ?? 4173));
  console.log(`serving ${dist} at ${s.url}`);
}
