// Which highlighting language a file's lines are coloured with, by its name.

const BY_NAME: Record<string, string> = { "CMakeLists.txt": "cmake", Dockerfile: "dockerfile", Makefile: "makefile", "Cargo.lock": "ini" };

const BY_EXTENSION: Record<string, string> = {
  sh: "bash", bash: "bash", zsh: "bash",
  c: "c",
  h: "cpp", cc: "cpp", cpp: "cpp", cxx: "cpp", hh: "cpp", hpp: "cpp", hxx: "cpp",
  cs: "csharp",
  css: "css", scss: "css",
  go: "go",
  ini: "ini", toml: "ini", cfg: "ini", conf: "ini",
  java: "java",
  js: "javascript", jsx: "javascript", mjs: "javascript", cjs: "javascript",
  json: "json",
  kt: "kotlin", kts: "kotlin",
  md: "markdown",
  py: "python",
  qml: "qml",
  rs: "rust",
  sql: "sql",
  ts: "typescript", tsx: "typescript", mts: "typescript",
  html: "xml", xml: "xml", svg: "xml", ui: "xml", qrc: "xml",
  pro: "makefile",
  yml: "yaml", yaml: "yaml",
}; // prettier-ignore

export function languageFor(path: string): string | null {
  const name = path.split("/").pop() ?? "";
  if (BY_NAME[name]) return BY_NAME[name];
  if (name.endsWith(".cmake")) return "cmake";
  const dot = name.lastIndexOf(".");
  return dot < 0 ? null : (BY_EXTENSION[name.slice(dot + 1).toLowerCase()] ?? null);
}
