import { emptyIdentity, identityPart } from "./record";
import type { VaultRecord } from "./record";
import { updateRecord } from "./vault";
import type { RecordStore, RecordUpdate } from "./vault";

/**
 * An anonymous profile's view of the vault: its own members, plus the account's history key and
 * preferences read-only. Writing replaces only that profile's entry.
 */
export class PersonaView implements RecordStore {
  constructor(
    private readonly vault: RecordStore,
    readonly personaId: string,
  ) {}

  async read(): Promise<VaultRecord> {
    const main = await this.vault.read();
    return {
      ...(main.personas[this.personaId] ?? emptyIdentity()),
      historyKey: main.historyKey,
      prefs: main.prefs,
      peerNames: {},
      myPins: {},
      personas: {},
    };
  }

  async write(record: VaultRecord): Promise<void> {
    const main = await this.vault.read();
    await this.vault.write({ ...main, personas: { ...main.personas, [this.personaId]: identityPart(record) } });
  }

  update<T>(change: RecordUpdate<T>): Promise<T> {
    return updateRecord(this, change);
  }

  withWriteLock<T>(work: () => Promise<T>): Promise<T> {
    return this.vault.withWriteLock(work);
  }
}
