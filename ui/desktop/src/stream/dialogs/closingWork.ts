// A dialog's main work: running while it runs, closing the dialog when it
// worked, and letting the dialog be used again when it did not.

import { useState } from "react";

export function useClosingWork(onClose: () => void): [boolean, (task: () => Promise<boolean>) => Promise<void>] {
  const [working, setWorking] = useState(false);
  const run = async (task: () => Promise<boolean>) => {
    if (working) return;
    setWorking(true);
    if (await task()) onClose();
    else setWorking(false);
  };
  return [working, run];
}
