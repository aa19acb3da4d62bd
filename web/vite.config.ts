import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { launcherVersion } from './tools/version.mjs';

// The launcher embeds dist/ and hashes the script the page names for its
// content policy: the output is that small entry script, the page's own
// script it loads, one style sheet and plain asset files.
export default defineConfig({
  plugins: [react()],
  define: { __ZEV_VERSION__: JSON.stringify(launcherVersion()) },
  base: '/',
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
      },
    },
  },
});
