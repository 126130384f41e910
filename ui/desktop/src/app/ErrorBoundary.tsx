// Replaces the whole window with the error when rendering fails; reloading is the way back.

import { Component, type ReactNode } from "react";

interface State {
  error: unknown;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error ?? new Error("unknown error") };
  }

  render() {
    const { error } = this.state;
    if (error === null) return this.props.children;
    const shown = error instanceof Error ? (error.stack ?? error.message) : String(error);
    return (
      <div className="crashed" role="alert">
        <h1>Quorvell hit an error</h1>
        <pre>{shown}</pre>
        <button type="button" className="primary" onClick={() => window.location.reload()}>
          Reload
        </button>
      </div>
    );
  }
}
