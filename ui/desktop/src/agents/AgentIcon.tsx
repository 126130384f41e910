// An agent's 16 by 16 icon, or the first letter of its name when it has none that loads.

import { useState } from "react";

export function AgentIcon({ icon, name }: { icon: string | null; name: string }) {
  const [broken, setBroken] = useState(false);
  if (!icon || broken) {
    return (
      <span className="agent-icon letter" aria-hidden="true">
        {name.slice(0, 1).toUpperCase()}
      </span>
    );
  }
  return <img className="agent-icon" src={icon} width={16} height={16} alt="" onError={() => setBroken(true)} />;
}
