import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { LanguageProvider } from '../i18n';
import { mountEach } from '../testing/mount';
import { DialogRegion, PageFallback, Region, TitleRegion } from './RegionError';

const m = mountEach({ onCaughtError: () => {} });

function Broken({ record }: { record: { marcada: boolean } | null }): React.ReactNode {
  // a row that trusts its record, as the account rows do
  return <p>{String(record!.marcada)}</p>;
}

function render(node: React.ReactNode) {
  act(() => m.root.render(<LanguageProvider code="en">{node}</LanguageProvider>));
}

describe('regions of the page', () => {
  it('show their own error state and leave their neighbours drawn', () => {
    render(
      <>
        <TitleRegion>
          <header className="titlebar">bar</header>
        </TitleRegion>
        <Region className="panel account-card">
          <Broken record={null} />
        </Region>
        <Region className="bottombar">
          <Broken record={{ marcada: true }} />
        </Region>
      </>,
    );
    expect(m.host.querySelector('.titlebar')?.textContent).toBe('bar');
    const failed = m.host.querySelector('.account-card.region-error');
    expect(failed?.getAttribute('role')).toBe('alert');
    expect(failed?.textContent).toBe('Something went wrong.');
    // a sound region is drawn as itself, with nothing around it
    expect(m.host.lastElementChild?.outerHTML).toBe('<p>true</p>');
  });

  it('try again when their data changes', () => {
    const page = (record: { marcada: boolean } | null) => (
      <Region className="panel account-card" resetKey={record}>
        <Broken record={record} />
      </Region>
    );
    render(page(null));
    expect(m.host.querySelector('.region-error')).not.toBeNull();
    render(page({ marcada: false }));
    expect(m.host.textContent).toBe('false');
  });

  it('turn a failing dialog into one that says so and still closes', () => {
    const onClose = vi.fn();
    render(
      <DialogRegion onClose={onClose}>
        <Broken record={null} />
      </DialogRegion>,
    );
    const dialog = m.host.querySelector('[role="dialog"]')!;
    expect(dialog.textContent).toContain('Something went wrong.');
    act(() => m.host.querySelector<HTMLButtonElement>('.modal-close')!.click());
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('keep a title bar that minimises and closes when a title bar cannot draw', () => {
    document.documentElement.lang = 'es';
    render(
      <TitleRegion>
        <Broken record={null} />
      </TitleRegion>,
    );
    const buttons = [...m.host.querySelectorAll<HTMLButtonElement>('.titlebar .tool-btn')].map((b) => b.getAttribute('aria-label'));
    expect(buttons).toEqual(['Minimizar', 'Cerrar']);
  });

  it('give the whole page a frame with its window controls as the last stand', () => {
    document.documentElement.lang = 'pt-PT';
    act(() => m.root.render(<PageFallback />));
    expect([...m.host.querySelectorAll('.tool-btn')].map((b) => b.getAttribute('aria-label'))).toEqual(['Minimizar', 'Fechar']);
    expect(m.host.querySelector('.region-error')?.textContent).toBe('Algo correu mal.');
  });
});
