// The open list of a "⋯" menu: each item closes the menu and then runs.

export interface MenuEntry {
  label: string;
  title?: string;
  run(): unknown;
}

export function MenuList({ items, close, className, label }: { items: readonly MenuEntry[]; close(): void; className: string; label?: string }) {
  return (
    <div className={className} role="menu" aria-label={label}>
      {items.map((item) => (
        <button
          key={item.label}
          type="button"
          role="menuitem"
          title={item.title}
          onClick={() => {
            close();
            item.run();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
