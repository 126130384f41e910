import React, { useState } from 'react';
import type { Item } from './types';

interface ListProps {
  items: Item[];
  onPick?: (item: Item) => void;
}

export function List({ items, onPick }: ListProps) {
  const [chosen, setChosen] = useState<Item | null>(null);
  return (
    <ul>
      {items.map((item) => (
        <Row key={item.id} item={item} active={chosen === item} onClick={() => { setChosen(item); onPick?.(item); }} />
      ))}
    </ul>
  );
}

const Row = ({ item, active }: { item: Item; active: boolean }) => <li className={active ? 'on' : ''}>{item.name}</li>;
