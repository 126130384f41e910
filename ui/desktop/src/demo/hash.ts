// Small pure helpers the demo backend keys its answers with.

// 32-bit FNV-1a over the text's UTF-16 code units.
export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let at = 0; at < text.length; at++) hash = Math.imul(hash ^ text.charCodeAt(at), 16777619) >>> 0;
  return hash >>> 0;
}

export const fnv1aHex = (text: string): string => fnv1a(text).toString(16).padStart(8, "0");

// A random UUID written as 32 hexadecimal digits, as the program writes event ids.
export function randomId(): string {
  return crypto.randomUUID().replaceAll("-", "");
}
