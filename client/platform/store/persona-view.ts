import type { Part } from "@nalvek/core-loader/core";
import type { VaultRecord } from "./record";
import { updateRecord } from "./vault";
import type { PartScope, RecordStore, RecordUpdate, RecordWithDevice, Vault } from "./vault";

/**
 * An anonymous profile's view of the vault: its own members and device, plus the account's
 * history key and preferences read-only. Writing changes only that profile's entries.
 */
export class PersonaView implements RecordStore {
  constructor(
    private readonly vault: Vault,
    readonly personaId: string,
  ) {}

  async read(): Promise<VaultRecord> {
    return (await this.vault.readIdentity(this.personaId)).record;
  }

  readWithDevice(scope: PartScope): Promise<RecordWithDevice> {
    return this.vault.readIdentity(this.personaId, scope);
  }

  write(record: VaultRecord, parts?: readonly Part[]): Promise<void> {
    return this.vault.writeIdentity(this.personaId, record, parts);
  }

  update<T>(change: RecordUpdate<T>): Promise<T> {
    return updateRecord(this, change);
  }

  withWriteLock<T>(work: () => Promise<T>): Promise<T> {
    return this.vault.withWriteLock(work);
  }
}
