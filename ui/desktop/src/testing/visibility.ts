// The window shown or hidden, as WebKit tells the page: `visibilityState` and its event.

let state: DocumentVisibilityState = "visible";
Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });

export function showWindow(shown: boolean) {
  state = shown ? "visible" : "hidden";
  document.dispatchEvent(new Event("visibilitychange"));
}
