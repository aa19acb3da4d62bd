import { defineConfig } from 'vitest/config';

// The built page in Debian's Chromium; one file at a time keeps the browsers few.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
