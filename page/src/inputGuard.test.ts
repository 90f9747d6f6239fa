import { describe, expect, it } from 'vitest';
import { installInputGuard } from './inputGuard';

function guardedDocument() {
  const doc = document.implementation.createHTMLDocument();
  installInputGuard(doc);
  return doc;
}

describe('input guard', () => {
  it.each<[string, boolean, KeyboardEventInit]>([
    ['F5', true, { key: 'F5' }],
    ['Ctrl+F5', true, { key: 'F5', ctrlKey: true }],
    ['Shift+F5', true, { key: 'F5', shiftKey: true }],
    ['Ctrl+R', true, { key: 'r', ctrlKey: true }],
    ['Ctrl+Shift+R', true, { key: 'R', ctrlKey: true, shiftKey: true }],
    ['Ctrl+Alt+P', true, { key: 'p', ctrlKey: true, altKey: true }],
    ['Ctrl+F', true, { key: 'f', ctrlKey: true }],
    ['Ctrl+G', true, { key: 'g', ctrlKey: true }],
    ['Ctrl+J', true, { key: 'j', ctrlKey: true }],
    ['Ctrl+U', true, { key: 'u', ctrlKey: true }],
    ['Ctrl++', true, { key: '+', ctrlKey: true }],
    ['Ctrl+-', true, { key: '-', ctrlKey: true }],
    ['Ctrl+0', true, { key: '0', ctrlKey: true }],
    ['Ctrl+=', false, { key: '=', ctrlKey: true }],
    ['Ctrl+Shift+I', false, { key: 'I', ctrlKey: true, shiftKey: true }],
    ['Ctrl+A', false, { key: 'a', ctrlKey: true }],
    ['Meta+R', false, { key: 'r', metaKey: true }],
    ['R alone', false, { key: 'r' }],
    ['F12', false, { key: 'F12' }],
    ['no key name', false, {}],
  ])('%s blocked: %s', (_, blocked, init) => {
    const doc = guardedDocument();
    let seenByOthers = false;
    doc.addEventListener('keydown', () => (seenByOthers = true));
    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    doc.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(blocked);
    expect(seenByOthers).toBe(true);
  });

  it('always prevents the context menu', () => {
    const doc = guardedDocument();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    doc.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});
