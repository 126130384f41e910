// The end of the cards: how many of the files shown are viewed, and the way to the first that is not.

import { plural } from "../../stream/transcript/text";
import type { Entry } from "../entries";

export function DiffEnd({ files, isViewed, onGoTo }: { files: readonly Entry[]; isViewed(entry: Entry): boolean; onGoTo(key: string): void }) {
  const viewed = files.filter(isViewed).length;
  return (
    <div className="diff-end">
      {viewed < files.length ? (
        <p>
          {viewed === 0 ? `${plural(files.length, "file")} to look at.` : `${viewed} of ${plural(files.length, "file")} viewed.`}{" "}
          <button
            type="button"
            className="link"
            onClick={() => {
              const first = files.find((entry) => !isViewed(entry));
              if (first) onGoTo(first.key);
            }}
          >
            Go to the first not viewed
          </button>{" "}
          <kbd>v</kbd> marks a file viewed and goes on to the next
        </p>
      ) : (
        <p>{files.length === 1 ? "The file is viewed." : `All ${files.length} files viewed.`}</p>
      )}
    </div>
  );
}
