import { Component, type ReactNode } from 'react';

interface Props {
  /** What the part shows instead when it fails to draw. */
  fallback: ReactNode;
  /** A new value gives the part another try (a new document, a new language). */
  resetKey?: unknown;
  children: ReactNode;
}

interface State {
  failed: boolean;
  key: unknown;
}

/** Keeps one failing part of the page to itself: it shows its empty state while the rest stands. */
export class PanelBoundary extends Component<Props, State> {
  override state: State = { failed: false, key: this.props.resetKey };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return props.resetKey !== state.key ? { failed: false, key: props.resetKey } : null;
  }

  override render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
