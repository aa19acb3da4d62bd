import { defineConfig } from 'vitest/config';
import { launcherVersion } from './tools/version.mjs';

export default defineConfig({
  define: { __ZEV_VERSION__: JSON.stringify(launcherVersion()) },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
