import { useRef, useSyncExternalStore } from 'react';
import { PlayFlow, type FlowDeps, type FlowState } from './controller';

/** The page's one flow, made on first render, and its current state. */
export function usePlayFlow(deps: () => FlowDeps): [PlayFlow, FlowState] {
  const ref = useRef<PlayFlow | null>(null);
  if (!ref.current) ref.current = new PlayFlow(deps());
  const flow = ref.current;
  const state = useSyncExternalStore(flow.subscribe, flow.getSnapshot);
  return [flow, state];
}
