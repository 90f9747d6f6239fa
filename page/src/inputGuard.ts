// The shell is an application, not a browser: reloading, printing, searching, zooming and
// viewing the source make no sense here and reloading would lose the page's state.
// The framed companion panel is its own document and keeps its own keys and menu.

const CTRL_KEYS = new Set(['r', 'p', 'f', 'g', 'j', 'u', '+', '-', '0']);

export function isBlockedKey(event: Pick<KeyboardEvent, 'key' | 'ctrlKey'>): boolean {
  // Some synthetic key events (form autofill) carry no key name at all.
  const name = typeof event.key === 'string' ? event.key.toLowerCase() : '';
  return name === 'f5' || (event.ctrlKey && CTRL_KEYS.has(name));
}

export function installInputGuard(target: Document): void {
  target.addEventListener('contextmenu', (event) => event.preventDefault());
  target.addEventListener('keydown', (event) => {
    if (isBlockedKey(event)) event.preventDefault();
  });
}
