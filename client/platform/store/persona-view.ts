import { emptyIdentity, identityPart } from "./record";
import type { VaultRecord } from "./record";
import type { RecordChange, RecordStore } from "./vault";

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

  update<T>(change: (record: VaultRecord) => Promise<RecordChange<T>> | RecordChange<T>): Promise<T> {
    return this.withWriteLock(async () => {
      const { record, result } = await change(await this.read());
      await this.write(record);
      return result;
    });
  }

  withWriteLock<T>(work: () => Promise<T>): Promise<T> {
    return this.vault.withWriteLock(work);
  }
}
