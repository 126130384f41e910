// Replaces the whole window with the error when the frame itself fails to
// render (each panel keeps its own failures); reloading is the way back.

import { Component, type ErrorInfo, type ReactNode } from "react";

import { errorText } from "../model/frame";
import { explain } from "./PanelBoundary";

interface State {
  error: unknown;
  stack: string | null;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, stack: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error("unknown error") };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    explain(error, info, (stack) => this.setState({ stack }));
  }

  render() {
    const { error, stack } = this.state;
    if (error === null) return this.props.children;
    return (
      <div className="crashed" role="alert">
        <h1>Quorvell hit an error</h1>
        <p>{errorText(error)}</p>
        {stack && <pre>{stack}</pre>}
        <button type="button" className="primary" onClick={() => window.location.reload()}>
          Reload
        </button>
      </div>
    );
  }
}
