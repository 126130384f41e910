// A list that shows the model's entry and hands on the user's pick as it was
// made. The pick is read as the change reaches the window: a redraw that runs
// before the list's own handler puts the model's entry back into the list, and
// the handler would read that entry instead of the pick.

import { useEffect, useRef, type SelectHTMLAttributes } from "react";

export type PickListProps = Omit<SelectHTMLAttributes<HTMLSelectElement>, "onChange"> & {
  onPick(value: string): void;
};

export function PickList({ onPick, ...props }: PickListProps) {
  const list = useRef<HTMLSelectElement>(null);
  const picked = useRef<string | null>(null);
  useEffect(() => {
    const take = (event: Event) => {
      if (list.current && event.target === list.current) picked.current = list.current.value;
    };
    window.addEventListener("change", take, true);
    return () => window.removeEventListener("change", take, true);
  }, []);
  return (
    <select
      {...props}
      ref={list}
      onChange={(event) => {
        const value = picked.current ?? event.target.value;
        picked.current = null;
        onPick(value);
      }}
    />
  );
}
