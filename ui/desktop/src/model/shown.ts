// Polls that call the program only while the window is shown: a hidden window
// shows nothing that a read would change, so its ticks cost the program nothing.

const hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

// Calls `read` every `every` ms while the window is shown. A tick that falls
// while it is hidden is skipped, and the window shown again after one reads at
// once, so what it shows is never older than one period. Returns the stop.
export function everyWhileShown(read: () => void, every: number): () => void {
  let missed = false;
  const tick = () => {
    if (hidden()) missed = true;
    else read();
  };
  const shown = () => {
    if (hidden() || !missed) return;
    missed = false;
    read();
  };
  const timer = setInterval(tick, every);
  document.addEventListener("visibilitychange", shown);
  return () => {
    clearInterval(timer);
    document.removeEventListener("visibilitychange", shown);
  };
}
