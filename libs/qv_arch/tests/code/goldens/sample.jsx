import { Button } from './ui/button';
import * as icons from '@scope/icons/set';

export default function Toolbar({ items }) {
  return (
    <nav>
      {items.map((item) => (
        <Button key={item.id} onClick={() => item.run()}>
          <icons.Star />
          {item.label}
        </Button>
      ))}
    </nav>
  );
}
