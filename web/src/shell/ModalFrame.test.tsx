import { act, useEffect, useRef } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { LanguageProvider } from '../i18n';
import { ModalFrame } from './ModalFrame';
import { mountEach } from '../testing/mount';

const m = mountEach();

function render(node: React.ReactNode) {
  act(() => m.root.render(<LanguageProvider code="pt-BR">{node}</LanguageProvider>));
}

function AutoFocused() {
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <button ref={ref} id="confirm">
      ok
    </button>
  );
}

const press = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
const escape = () => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));

describe('ModalFrame', () => {
  it('is a labelled modal dialog with a close button, and focuses the first control of its body', () => {
    const onClose = vi.fn();
    render(
      <ModalFrame title="Configurações" onClose={onClose} footer={<button id="foot">x</button>}>
        <p>texto</p>
        <input id="first" />
        <button id="second">b</button>
      </ModalFrame>,
    );
    const dialog = m.host.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)?.textContent).toBe('Configurações');
    expect(document.activeElement?.id).toBe('first');
    const close = m.host.querySelector<HTMLButtonElement>('.modal-close')!;
    expect(close.getAttribute('aria-label')).toBe('Fechar');
    act(() => close.click());
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('focuses the first footer button when the body has no control, and leaves an auto-focused one alone', () => {
    render(
      <ModalFrame title="t" onClose={() => {}} footer={<button id="foot">x</button>}>
        <p>only text</p>
      </ModalFrame>,
    );
    expect(document.activeElement?.id).toBe('foot');
    render(
      <ModalFrame title="t" onClose={() => {}} footer={<AutoFocused />}>
        <input id="field" />
      </ModalFrame>,
    );
    // the frame keeps focus that is already inside it
    expect(m.host.querySelector('[role="dialog"]')!.contains(document.activeElement)).toBe(true);
  });

  it('closes on Escape (every open dialog) and on a press on the backdrop only', () => {
    const a = vi.fn();
    const b = vi.fn();
    render(
      <>
        <ModalFrame title="a" onClose={a}>
          <p id="inside">x</p>
        </ModalFrame>
        <ModalFrame title="b" onClose={b}>
          <p>y</p>
        </ModalFrame>
      </>,
    );
    escape();
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([1, 1]);
    press(document.getElementById('inside')!);
    press(m.host.querySelector('.modal-panel')!);
    expect(a).toHaveBeenCalledTimes(1);
    press(m.host.querySelector('.modal-backdrop')!);
    expect(a).toHaveBeenCalledTimes(2);
  });

  it('shows outside text as text, never as markup', () => {
    render(
      <ModalFrame title={'<img src=x onerror=alert(1)>'} onClose={() => {}}>
        {'<b>bold</b>'}
      </ModalFrame>,
    );
    expect(m.host.querySelector('img, b')).toBeNull();
    expect(m.host.querySelector('h2')?.textContent).toBe('<img src=x onerror=alert(1)>');
  });
});
