/// <reference types="vite/client" />
// Keeps one panel's failure in that panel: it shows its own error where the
// panel was, puts the text into the error bar and leaves the rest of the
// window working. A development build tells the stack at the sources.

import { Component, type ErrorInfo, type ReactNode } from "react";

import { errorText } from "../model/frame";

export const crashText = (name: string, error: unknown) => `The ${name} hit an error: ${errorText(error)}`;

const rawStack = (error: unknown, info: ErrorInfo | null) => {
  const own = error instanceof Error ? (error.stack ?? "") : "";
  const components = info?.componentStack ? "\nIn the view:" + info.componentStack : "";
  return (own + components).trim();
};

// Hands the stack to `show`, told at the sources once the maps are read.
export function explain(error: unknown, info: ErrorInfo | null, show: (stack: string) => void) {
  const stack = rawStack(error, info);
  show(stack);
  if (!import.meta.env.DEV || stack === "") return;
  void import("./stack")
    .then(({ readableStack, fetchScript }) => readableStack(stack, fetchScript))
    .then(
      (readable) => readable !== stack && show(readable),
      () => undefined,
    );
}

interface Props {
  // How the panel is called in "The … hit an error".
  name: string;
  // The class of the panel's own element, so that its place in the window stays.
  className: string;
  report(text: string): void;
  // A change of any of them draws the panel again, as what it failed on may have gone.
  resetKeys?: readonly unknown[];
  // For a panel over the others: takes it away, and the error with it.
  onClose?(): void;
  children: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
  closed: boolean;
  stack: string;
  keys: readonly unknown[];
}

const NO_KEYS: readonly unknown[] = [];
const sameKeys = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((key, at) => Object.is(key, b[at]));
const cleared = { error: null, failed: false, closed: false, stack: "" };

export class PanelBoundary extends Component<Props, State> {
  state: State = { ...cleared, keys: this.props.resetKeys ?? NO_KEYS };
  private live = true;

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true, closed: false };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    const keys = props.resetKeys ?? NO_KEYS;
    if (sameKeys(keys, state.keys)) return null;
    return state.failed ? { ...cleared, keys } : { keys };
  }

  componentDidMount() {
    this.live = true;
  }

  componentWillUnmount() {
    this.live = false;
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    this.props.report(crashText(this.props.name, error));
    explain(error, info, (stack) => {
      if (this.live && this.state.error === error) this.setState({ stack });
    });
  }

  render() {
    const { failed, closed, error, stack } = this.state;
    const { name, className, onClose } = this.props;
    if (!failed) return this.props.children;
    if (closed) return null;
    return (
      <div className={className + " panel-crashed"} role="alert">
        <h2>The {name} hit an error</h2>
        <p>{errorText(error)}</p>
        <p className="muted">The rest of the window goes on working.</p>
        <div className="actions">
          <button type="button" onClick={() => this.setState(cleared)}>
            Show it again
          </button>
          {onClose && (
            <button
              type="button"
              onClick={() => {
                this.setState({ closed: true });
                onClose();
              }}
            >
              Close
            </button>
          )}
        </div>
        {stack !== "" && (
          <details>
            <summary>Where it failed</summary>
            <pre>{stack}</pre>
          </details>
        )}
      </div>
    );
  }
}
