// The streams whose recorded words match the search, five at first.

import { matchLine, type StreamMatch } from "./historyRows";

const FOLDED = 5;

export interface StreamMatchesProps {
  words: string;
  streams: StreamMatch[];
  all: boolean;
  setAll(all: boolean): void;
  onOpen(match: StreamMatch): void;
}

export function StreamMatches({ words, streams, all, setAll, onOpen }: StreamMatchesProps) {
  const shown = all ? streams : streams.slice(0, FOLDED);
  return (
    <section className="history-streams" aria-label="Streams that mention the words">
      <h3>{"Streams that mention “" + words + "” " + streams.length}</h3>
      <ul>
        {shown.map((match) => (
          <li key={match.id + ":" + match.here} className="history-stream">
            <button type="button" className="link" onClick={() => onOpen(match)}>
              {match.title || "Untitled stream"}
            </button>
            <div className="muted">{matchLine(match)}</div>
            <div className="snippet">{match.snippet}</div>
          </li>
        ))}
      </ul>
      {streams.length > FOLDED && (
        <button type="button" className="link" onClick={() => setAll(!all)}>
          {all ? "Show fewer" : "Show all " + streams.length}
        </button>
      )}
    </section>
  );
}
