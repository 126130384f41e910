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

// All in the given order, or none when one cannot be read.
export function readAttachments(files: readonly File[]): Promise<BoxAttachment[]> {
  return Promise.all(files.map(readAttachment));
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return bytes + " B";
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + " KB";
  return (bytes / (1024 * 1024)).toFixed(1) + " MB";
}
