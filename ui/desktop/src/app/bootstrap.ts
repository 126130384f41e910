// What the page does once when it loads, before the root view renders.

// Inputs, text areas and editable text keep the web view's own menu (copy, paste).
export function allowsContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, [contenteditable]:not([contenteditable="false"])') !== null;
}

// The desktop window is an application, not a web page: no browser menu elsewhere.
export function suppressContextMenu(target: Document = document): () => void {
  const block = (event: Event) => {
    if (!allowsContextMenu(event.target)) event.preventDefault();
  };
  target.addEventListener("contextmenu", block);
  return () => target.removeEventListener("contextmenu", block);
}

export function rootElement(target: Document = document): HTMLElement {
  const root = target.getElementById("root");
  if (!root) throw new Error("missing #root");
  return root;
}
