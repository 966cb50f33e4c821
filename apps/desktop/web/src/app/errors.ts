// A command's failure as the text a page shows: the shell rejects with the
// command's own error text; anything else thrown on the way shows its message.
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
