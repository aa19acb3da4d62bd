import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PanelBoundary } from './PanelBoundary';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host, { onCaughtError: () => {} });
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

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
    act(() => root.render(page({ title: 5 })));
    expect(host.textContent).toBe('vaziovizinho');
    act(() => root.render(page({ title: 'maré' })));
    expect(host.textContent).toBe('MARÉvizinho');
    window.removeEventListener('error', onError);
    expect(onError).not.toHaveBeenCalled();
  });
});
