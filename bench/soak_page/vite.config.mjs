// The soak benchmark's page, built as the start-up benchmark's is.
import { fileURLToPath } from 'node:url';
import shellPage from '../shell_page/vite.config.mjs';

export default { ...shellPage, root: fileURLToPath(new URL('.', import.meta.url)) };
