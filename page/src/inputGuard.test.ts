import { describe, expect, it } from 'vitest';
import { installInputGuard } from './inputGuard';

function guardedDocument() {
  const doc = document.implementation.createHTMLDocument();
  installInputGuard(doc);
  return doc;
}

describe('input guard', () => {
  it.each<[string, KeyboardEventInit, boolean]>([
    ['F5', { key: 'F5' }, true],
    ['Ctrl+F5', { key: 'F5', ctrlKey: true }, true],
    ['Shift+F5', { key: 'F5', shiftKey: true }, true],
    ['Ctrl+R', { key: 'r', ctrlKey: true }, true],
    ['Ctrl+Shift+R', { key: 'R', ctrlKey: true, shiftKey: true }, true],
    ['Ctrl+Alt+P', { key: 'p', ctrlKey: true, altKey: true }, true],
    ['Ctrl+F', { key: 'f', ctrlKey: true }, true],
    ['Ctrl+G', { key: 'g', ctrlKey: true }, true],
    ['Ctrl+J', { key: 'j', ctrlKey: true }, true],
    ['Ctrl+U', { key: 'u', ctrlKey: true }, true],
    ['Ctrl++', { key: '+', ctrlKey: true }, true],
    ['Ctrl+-', { key: '-', ctrlKey: true }, true],
    ['Ctrl+0', { key: '0', ctrlKey: true }, true],
    ['Ctrl+=', { key: '=', ctrlKey: true }, false],
    ['Ctrl+Shift+I', { key: 'I', ctrlKey: true, shiftKey: true }, false],
    ['Ctrl+A', { key: 'a', ctrlKey: true }, false],
    ['Meta+R', { key: 'r', metaKey: true }, false],
    ['R alone', { key: 'r' }, false],
    ['F12', { key: 'F12' }, false],
    ['no key name', {}, false],
  ])('%s blocked: %s', (_, init, blocked) => {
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
