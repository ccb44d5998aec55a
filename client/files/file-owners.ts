// Which anonymous profile a file belongs to, so its download goes out as that profile (with its
// persona header). Lives as long as the page; files not in it belong to the account.

const owners = new Map<string, string>();

/** Enters every file of the messages of an anonymous profile (sent, received or loaded). */
export function noteFileOwners(files: readonly { fileId: string }[] | undefined, personaId: string | null): void {
  if (personaId === null) return;
  for (const file of files ?? []) owners.set(file.fileId, personaId);
}

export function fileOwnerOf(fileId: string): string | null {
  return owners.get(fileId) ?? null;
}
