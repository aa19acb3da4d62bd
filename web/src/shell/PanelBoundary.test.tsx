import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { PanelBoundary } from './PanelBoundary';
import { mountEach } from '../testing/mount';

const m = mountEach({ onCaughtError: () => {} });

function Part({ doc }: { doc: { title: unknown } }) {
  // a part that trusts its input: a title of the wrong type throws
  return <p>{(doc.title as string).toUpperCase()}</p>;
}

describe('PanelBoundary', () => {
  it('shows the failing part\'s empty state, keeps its neighbour, and tries again with a new document', () => {
    const page = (doc: { title: unknown }) => (
      <>
        <PanelBoundary resetKey={doc} fallback={<p>vazio</p>}>
          <Part doc={doc} />
        </PanelBoundary>
        <p>vizinho</p>
      </>
    );
    const onError = vi.fn();
    window.addEventListener('error', onError);
    act(() => m.root.render(page({ title: 5 })));
    expect(m.host.textContent).toBe('vaziovizinho');
    act(() => m.root.render(page({ title: 'maré' })));
    expect(m.host.textContent).toBe('MARÉvizinho');
    window.removeEventListener('error', onError);
    expect(onError).not.toHaveBeenCalled();
  });
});
