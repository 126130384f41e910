// Files attached in the message box: read as Base64 for the program, with the size
// shown on their chips.

export interface BoxAttachment {
  name: string;
  mime: string | null;
  // The file's bytes in Base64, without the data-URL prefix.
  data: string;
  size: number;
}

export function readAttachment(file: File): Promise<BoxAttachment> {
  return new Promise((resolve, reject) => {
    const failed = () => reject(new Error(file.name + " could not be read"));
    const reader = new FileReader();
    reader.onerror = failed;
    reader.onabort = failed;
    reader.onload = () => {
      const url = reader.result;
      if (typeof url !== "string") return failed();
      const comma = url.indexOf(",");
      resolve({ name: file.name, mime: file.type || null, data: comma < 0 ? "" : url.slice(comma + 1), size: file.size });
    };
    try {
      reader.readAsDataURL(file);
    } catch {
      failed();
    }
  });
}

// All in the given order, or none when one cannot be read. Every read ends
// before the answer, so none goes on after its caller has moved on.
export async function readAttachments(files: readonly File[]): Promise<BoxAttachment[]> {
  const reads = await Promise.allSettled(files.map(readAttachment));
  const failed = reads.find((read) => read.status === "rejected");
  if (failed) throw failed.reason;
  return reads.map((read) => (read as PromiseFulfilledResult<BoxAttachment>).value);
}

// A file handed back to the box after a failed send, sized from its Base64 text.
export function boxAttachment(input: { name: string; mime: string | null; data: string }): BoxAttachment {
  const padding = input.data.endsWith("==") ? 2 : input.data.endsWith("=") ? 1 : 0;
  return { ...input, size: Math.max(0, Math.floor((input.data.length * 3) / 4) - padding) };
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return bytes + " B";
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + " KB";
  return (bytes / (1024 * 1024)).toFixed(1) + " MB";
}
