// The open list of a menu: one item per action, a separator where a group starts.

import { Fragment } from "react";

export interface MenuItem {
  label: string;
  title?: string;
  danger?: boolean;
  // A separator goes before it.
  apart?: boolean;
  // The menu stays open after it ran, the item then reading this.
  doneLabel?: string;
  run(): unknown;
}

export function MenuList({ label, items, done = null, onPick }: { label?: string; items: readonly MenuItem[]; done?: string | null; onPick(item: MenuItem): void }) {
  return (
    <div className="menu-list" role="menu" aria-label={label}>
      {items.map((item, at) => (
        <Fragment key={item.label}>
          {item.apart && at > 0 && <hr role="separator" />}
          <button
            type="button"
            role="menuitem"
            className={item.danger ? "danger" : undefined}
            title={item.title}
            onClick={() => {
              onPick(item);
              item.run();
            }}
          >
            {done === item.label && item.doneLabel ? item.doneLabel : item.label}
          </button>
        </Fragment>
      ))}
    </div>
  );
}
