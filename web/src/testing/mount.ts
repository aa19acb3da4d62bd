// A fresh React root in jsdom for each test of a component, unmounted after it.
import { act } from 'react';
import { createRoot, type Root, type RootOptions } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  root: Root;
  host: HTMLDivElement;
}

/** Mounts before each test of the file; the record holds the current test's root and host. */
export function mountEach(options?: RootOptions): Mounted {
  const m = {} as Mounted;
  beforeEach(() => {
    m.host = document.createElement('div');
    document.body.append(m.host);
    m.root = createRoot(m.host, options);
  });
  afterEach(() => {
    act(() => m.root.unmount());
    m.host.remove();
  });
  return m;
}
