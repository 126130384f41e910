export const editor = "fixture editor";
