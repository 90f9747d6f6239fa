// The benchmark's page: the shell page with a few lines of measurement around it. Built from
// here with the page's own packages (no config import, so nothing is resolved from bench/).
import { fileURLToPath } from 'node:url';

const modules = fileURLToPath(new URL('../../page/node_modules/', import.meta.url));

export default {
  root: fileURLToPath(new URL('.', import.meta.url)),
  publicDir: false,
  logLevel: 'warn',
  resolve: { alias: [{ find: /^(react|react-dom)(\/.*)?$/, replacement: `${modules}$1$2` }] },
  build: { outDir: process.env.BENCH_PAGE_OUT, emptyOutDir: true, assetsInlineLimit: 0 },
};
