import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The shell embeds dist/ beside shell/: index.html plus one script and one style sheet
// under assets/, with content-hashed names. Nothing else may land there.
export default defineConfig({
  publicDir: false,
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
  },
  server: { host: 'localhost', port: 5183, strictPort: true },
  test: {
    // Both test projects may run at once (CTest -j2); the shared results cache would race.
    cache: false,
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'jsdom',
          include: ['src/**/*.test.{ts,tsx}'],
          setupFiles: ['src/test/setup.ts'],
        },
      },
      {
        test: {
          name: 'chromium',
          environment: 'node',
          include: ['browser/**/*.test.ts'],
          testTimeout: 60_000,
          hookTimeout: 60_000,
        },
      },
    ],
  },
});
