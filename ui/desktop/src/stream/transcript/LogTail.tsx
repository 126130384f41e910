// The last lines a running command wrote to its log.

export function LogTail({ log, lines }: { log: string; lines: readonly string[] }) {
  const name = log.split("/").pop() || log;
  return (
    <figure className="log-tail" aria-label={"The last lines of " + name}>
      <figcaption>
        {lines.length > 0 ? "last lines of" : "writing"} <code title={log}>{name}</code>
      </figcaption>
      {lines.length > 0 && <pre>{lines.join("\n")}</pre>}
    </figure>
  );
}
