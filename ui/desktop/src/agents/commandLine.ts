// The own-agent form's texts and the words they stand for, and the errors
// that mean an agent is not signed in.

export function splitCommandLine(text: string): string[] {
  const words: string[] = [];
  let word: string | null = null;
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === " " || c === "\t") {
      if (word !== null) words.push(word);
      word = null;
      i += 1;
      continue;
    }
    if (c === '"' || c === "'") {
      let part = "";
      let j = i + 1;
      while (j < text.length && text[j] !== c) {
        if (c === '"' && text[j] === "\\" && (text[j + 1] === '"' || text[j + 1] === "\\")) j += 1;
        part += text[j];
        j += 1;
      }
      if (j >= text.length) throw new Error("A quote is not closed.");
      word = (word ?? "") + part;
      i = j + 1;
      continue;
    }
    word = (word ?? "") + c;
    i += 1;
  }
  if (word !== null) words.push(word);
  return words;
}

export function joinCommandLine(words: string[]): string {
  return words.map((word) => (word === "" || /[\s"']/.test(word) ? JSON.stringify(word) : word)).join(" ");
}

export function parseEnvironment(text: string): Record<string, string> {
  const env: Record<string, string> = {};
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) continue;
    const at = line.indexOf("=");
    if (at < 1) throw new Error("“" + line + "” is not NAME=value.");
    env[line.slice(0, at).trim()] = line.slice(at + 1);
  }
  return env;
}

const SIGN_IN_PROBLEMS = [
  /authentication required/i,
  /not logged in/i,
  /please run \/login/i,
  /invalid (x-)?api[- ]key/i,
  /authentication_error/i,
  /oauth token has expired/i,
  /login required/i,
  /did not finish signing in/i,
  /api key is missing/i,
  /needs you to sign in/i,
];

export const isSignInProblem = (text: string): boolean => SIGN_IN_PROBLEMS.some((pattern) => pattern.test(text));

// The ways to sign in the agent offered, as the program names them when none
// could be taken without the user; null for any other error.
const WAYS = "the agent needs you to sign in: ";
export const signInWays = (text: string): string | null => (text.startsWith(WAYS) ? text.slice(WAYS.length) : null);
