import type { AddResult, Device } from "@nalvek/core-loader/core";
import { groupInfoGroupId } from "@nalvek/core-loader/core";
import { fromBase64Url, fromUtf8, sameBytes, toBase64Url } from "../../platform/bytes";
import { isApiError } from "../../platform/api/errors";
import type { DeviceSteps } from "../../platform/device/steps";
import { TryLater } from "../../platform/device/steps";
import type { Directory } from "../directory";
import { GroupSetUpFailed, NotInChatYet, UnknownDevice } from "../errors";
import { chatIdOfGroup, groupIdOf } from "../ids";
import type { Runtime } from "../runtime";
import type { Chat, PersonaId } from "../types";
import type { DeviceKeys, RegisteredDevice } from "./device-keys";
import { forgetLocalGroup, isRegistered, localEpoch, memberKeysOf } from "./local";
import { dropKeptCommit } from "./pending";

const maxRounds = 3;
/** Commits of one set-up: a removal, then an addition; a change after those waits for the next check. */
const maxCommits = 2;
const staleAfterMs = 60_000;
const recheckBeforeSendMs = 20_000;

/** The service took a commit of ours made at this epoch, still kept pending until the inbox from before it is read. */
interface Committed {
  committedAt: number;
}

/** "partial": in line, but a registered device could not be added (it has no key package yet), or a person has no device yet. */
type StepResult = "done" | "partial" | "behind" | "rejoin" | Committed;

interface Claimed {
  userId: string;
  deviceId: string;
  keyPackage: Uint8Array;
}

export const keyPackageRefused = "key package refused: it does not match the device it was claimed for";
export const joinRefused = "join details hold a device not registered to this chat’s members";

/**
 * Keeps each chat's local MLS group in line with the service's picture of it: creates it, adds
 * registered devices that are missing, removes members whose keys are not registered, joins by
 * external commit when this device is missing, and rebuilds it when it is lost.
 */
export class GroupKeeper {
  private readonly inFlight = new Map<string, Promise<void>>();
  private readonly checkedAt = new Map<string, number>();
  /**
   * Chats whose local group this page has seen at the service's epoch. Any other may be behind it
   * (after a start, a commit of ours may have been taken without its merge being saved), and what
   * it encrypted could not be read by the others.
   */
  private readonly inStep = new Set<string>();
  private readonly recheck = new Set<string>();
  private readonly rebuild = new Set<string>();
  private readonly drainedAt = new Map<PersonaId, number>();
  private readonly inboxReaders: (() => Promise<void>)[] = [];
  private readonly inLineListeners: ((chat: Pick<Chat, "id" | "as">) => Promise<void>)[] = [];

  constructor(
    private readonly runtime: Runtime,
    private readonly directory: Directory,
    private readonly keys: DeviceKeys,
    private readonly steps: DeviceSteps,
  ) {
    directory.onChatOpened((chat) => this.ensureGroup(chat));
  }

  /** Registers what reads every identity's inbox to the end, for a group that is behind the service. */
  onInboxWanted(read: () => Promise<void>): void {
    this.inboxReaders.push(read);
  }

  /** Registers what runs once a chat's group was brought in line with the service. */
  onInLine(listener: (chat: Pick<Chat, "id" | "as">) => Promise<void>): void {
    this.inLineListeners.push(listener);
  }

  /** A commit of the chat could not be applied: its group is rebuilt once the inbox is drained. */
  rebuildAfterDrain(chatId: string): void {
    this.inStep.delete(chatId);
    this.rebuild.add(chatId);
  }

  /** The chat's members may have changed: its group is checked again once the inbox is drained. */
  recheckAfterDrain(chatId: string): void {
    this.recheck.add(chatId);
  }

  /** Whether chats wait for a rebuild or a check after the inbox is drained. */
  hasWorkAfterDrain(): boolean {
    return this.rebuild.size > 0 || this.recheck.size > 0;
  }

  ensureGroup(chat: Pick<Chat, "id" | "as">): Promise<void> {
    const running = this.inFlight.get(chat.id);
    if (running) return running;
    const run = this.setUp(chat.id, chat.as, false, 0).then((reachesEveryone) => {
      // A device left out is looked for again before the next send rather than 20 s later:
      // what is sent meanwhile could never be read on it.
      if (reachesEveryone) this.checkedAt.set(chat.id, this.runtime.now());
      else this.checkedAt.delete(chat.id);
      if (!this.isBehind(chat.id)) for (const listener of this.inLineListeners) this.runtime.background(() => listener(chat));
    });
    this.inFlight.set(chat.id, run);
    void this.runtime.background(() => run.finally(() => this.inFlight.delete(chat.id)));
    return run;
  }

  async ensureStaleGroups(chats: readonly Chat[]): Promise<void> {
    for (const chat of chats) {
      const at = this.checkedAt.get(chat.id);
      if (at !== undefined && this.runtime.now() - at < staleAfterMs) continue;
      await this.runtime.background(() => this.ensureGroup(chat));
    }
  }

  /** Before a send: a set-up when the chat is behind or was last set up more than 20 s ago, then any still running. */
  async prepareForSend(chat: Chat): Promise<void> {
    const at = this.checkedAt.get(chat.id);
    if (this.isBehind(chat.id) || at === undefined || this.runtime.now() - at > recheckBeforeSendMs) {
      await this.runtime.background(() => this.ensureGroup(chat));
    }
    const running = this.inFlight.get(chat.id);
    if (running) await this.runtime.background(() => running);
  }

  async sendWithRecheck<T>(chat: Chat, send: () => Promise<T>): Promise<T> {
    try {
      return await send();
    } catch (failure) {
      if (!(failure instanceof UnknownDevice)) throw failure;
      this.checkedAt.delete(chat.id);
      await this.ensureGroup(chat);
      return send();
    }
  }

  /** Whether the chat's local group is not known to be at the service's epoch. */
  isBehind(chatId: string): boolean {
    return !this.inStep.has(chatId);
  }

  /** Every member of the local group must be a person of the chat on a registered device. */
  async checkMembersBeforeSend(device: Device, chatId: string, persona: PersonaId): Promise<void> {
    for (const member of memberKeysOf(device, groupIdOf(chatId))) {
      const ok =
        (await this.directory.isChatMember(chatId, member.userId, persona)) &&
        (await this.keys.isRegisteredKey(member.userId, member.signatureKey, persona));
      if (!ok) {
        this.recheck.add(chatId);
        throw new UnknownDevice();
      }
    }
  }

  /** After an identity's inbox was read to the end: rebuild and re-check the chats that asked for it. */
  afterInboxDrained(persona: PersonaId): void {
    for (const chatId of this.rebuild) {
      this.recheck.delete(chatId);
      const as = this.runtime.personaOf(chatId);
      this.runtime.background(async () => {
        const groupId = groupIdOf(chatId);
        await this.steps.withDevice((device) => ({ result: forgetLocalGroup(device, groupId) }), {
          store: this.runtime.recordOf(as),
          groups: [groupId],
        });
        const chat = await this.directory.getChat(chatId, as);
        this.checkedAt.delete(chatId);
        await this.ensureGroup(chat);
      });
    }
    this.rebuild.clear();
    this.drainedAt.set(persona, this.runtime.now());
    for (const chatId of this.recheck) {
      const as = this.runtime.personaOf(chatId);
      this.runtime.background(async () => {
        const chat = await this.directory.getChat(chatId, as);
        this.checkedAt.delete(chatId);
        await this.ensureGroup(chat);
      });
    }
    this.recheck.clear();
  }

  /** Answers whether the group now holds a device of every person and every registered device. */
  private async setUp(chatId: string, persona: PersonaId, rejoined: boolean, round: number, commits = 0): Promise<boolean> {
    const me = this.runtime.identity(persona);
    let chat = await this.directory.getChat(chatId, persona);
    const isMember = (c: Chat) => c.devices.some((d) => d.deviceId === me.deviceId);

    if (!isMember(chat) && chat.devices.length > 0) {
      await this.joinExternal(chat, false);
      chat = await this.directory.getChat(chatId, persona);
      if (!isMember(chat)) throw new NotInChatYet();
    }
    if (!isMember(chat)) {
      await this.refound(chat);
      chat = await this.directory.getChat(chatId, persona);
    }

    const people = [me.userId, ...(chat.peer ? [chat.peer.id] : [])];
    const registered: RegisteredDevice[] = [];
    const needClaim: string[] = [];
    await Promise.all(
      people.map(async (userId) => {
        const devices = await this.keys.fetch(userId, persona);
        registered.push(...devices);
        if (devices.some((d) => !chat.devices.some((c) => c.deviceId === d.deviceId))) needClaim.push(userId);
      }),
    );
    const claimed: Claimed[] = [];
    await Promise.all(
      needClaim.map(async (userId) => {
        const answer = await this.runtime.call<{ devices?: { deviceId?: string; keyPackage?: string }[] }>(persona, "POST", "/v1/devices/claim", {
          body: { userId },
        });
        for (const d of answer?.devices ?? []) {
          if (typeof d.deviceId !== "string" || typeof d.keyPackage !== "string") continue;
          if (chat.devices.some((c) => c.deviceId === d.deviceId)) continue;
          try {
            claimed.push({ userId, deviceId: d.deviceId, keyPackage: fromBase64Url(d.keyPackage) });
          } catch {
            // not base64url: cannot be read, dropped
          }
        }
      }),
    );

    const own = { store: this.runtime.recordOf(persona), groups: [groupIdOf(chat.id)] };
    const result = await this.steps.withDevice(
      async (device) => ({ result: await this.bringInLine(device, chat, people, registered, claimed) }),
      own,
    );
    if (result === "done" || result === "partial") return result === "done";

    if (typeof result === "object") {
      // What others wrote in the epoch before reaches the inbox ahead of the commit; read, then merged.
      const target = result.committedAt + 1;
      await this.readInboxToEnd(persona);
      const epoch = await this.takeUpKeptCommit(chat, target);
      if (epoch === target) this.inStep.add(chat.id);
      return commits + 1 < maxCommits ? this.setUp(chatId, persona, rejoined, round, commits + 1) : false;
    }

    if (result === "behind") {
      await this.readInboxToEnd(persona);
      let epoch = await this.steps.withDeviceReadOnly((device) => localEpoch(device, groupIdOf(chat.id)), own);
      if (epoch === chat.epoch - 1) epoch = await this.takeUpKeptCommit(chat, chat.epoch);
      if (epoch >= chat.epoch && round < maxRounds) return this.setUp(chatId, persona, rejoined, round + 1);
    }
    if (rejoined || round >= maxRounds) throw new NotInChatYet();
    if (chat.devices.length === 1 && chat.devices[0]?.deviceId === me.deviceId) await this.refound(chat);
    else await this.joinExternal(chat, true);
    return this.setUp(chatId, persona, true, round);
  }

  /** Reads the identity's inbox to the end, or fails with `TryLater` when that could not be done now. */
  private async readInboxToEnd(persona: PersonaId): Promise<void> {
    const asked = this.runtime.now();
    await Promise.all(this.inboxReaders.map((read) => read()));
    if ((this.drainedAt.get(persona) ?? -Infinity) < asked) throw new TryLater(new GroupSetUpFailed("inbox not read yet"));
  }

  /** The device step of a set-up: create when new, remove unregistered members, add claimed devices. */
  private async bringInLine(device: Device, chat: Chat, people: string[], registered: RegisteredDevice[], claimed: Claimed[]): Promise<StepResult> {
    const groupId = groupIdOf(chat.id);
    const epoch = localEpoch(device, groupId);
    if (epoch >= 0) {
      if (epoch < chat.epoch) {
        this.inStep.delete(chat.id);
        return "behind";
      }
      // The service is at this epoch, so a commit still kept from before was never taken; a join
      // still kept leaves no usable group, and is made again.
      if (!dropKeptCommit(device, groupId)) {
        forgetLocalGroup(device, groupId);
        return "rejoin";
      }
      this.inStep.add(chat.id);
    } else {
      if (chat.epoch !== 0 || chat.devices.length !== 1) return "rejoin";
      device.createGroup(groupId);
      this.inStep.add(chat.id);
    }

    const removals = memberKeysOf(device, groupId)
      .filter((member) => !isRegistered(member, registered))
      .map((member) => member.signatureKey);
    const additions: Claimed[] = [];
    for (const claim of claimed) {
      let owner: [Uint8Array, Uint8Array];
      try {
        owner = device.keyPackageOwner(claim.keyPackage);
      } catch {
        continue;
      }
      const [identity, signatureKey] = owner;
      const matches =
        utf8Equals(identity, claim.userId) &&
        registered.some((d) => d.deviceId === claim.deviceId && d.userId === claim.userId && sameBytes(d.signatureKey, signatureKey));
      if (matches) additions.push(claim);
      else console.warn(keyPackageRefused);
    }

    if (removals.length > 0) {
      return { committedAt: await this.commit(device, chat, () => device.removeMembers(groupId, removals)) };
    }
    if (!chat.joinInfo && additions.length === 0) this.publishGroupInfo(device, chat);
    if (additions.length > 0) {
      const committedAt = await this.commit(
        device,
        chat,
        () =>
          device.addMembers(
            groupId,
            additions.map((a) => a.keyPackage),
          ),
        (added) => ({
          addDevices: additions.map((a) => a.deviceId),
          welcomes: additions.map((a) => ({ deviceId: a.deviceId, payload: toBase64Url(added.welcome) })),
        }),
      );
      return { committedAt };
    }
    const inGroup = new Set(chat.devices.map((d) => d.deviceId));
    const leftOut = registered.some((d) => !inGroup.has(d.deviceId));
    const deviceless = people.some((userId) => !registered.some((d) => d.userId === userId));
    return leftOut || deviceless ? "partial" : "done";
  }

  /**
   * Posts a commit that the core holds pending, saved with the group before it leaves; discarded
   * when refused. Taken, it stays kept until the inbox is read up to it: what others wrote in the
   * epoch before reaches the inbox ahead of the commit and can only be read before the merge. When
   * the outcome is unknown (no answer, a failing service, or an epoch conflict, which a repeat of a
   * request the service took also gets) it stays kept too, and the next check takes it up or drops
   * it by what the service shows. Either way the chat is not in step until then. Answers the epoch
   * the commit was made at.
   */
  private async commit<R extends Uint8Array | AddResult>(
    device: Device,
    chat: Chat,
    make: () => R,
    extra: (made: R) => Record<string, unknown> = () => ({}),
  ): Promise<number> {
    const groupId = groupIdOf(chat.id);
    const epoch = device.epoch(groupId);
    const made = make();
    const payload = made instanceof Uint8Array ? made : made.commit;
    await this.steps.checkpoint(device);
    try {
      await this.runtime.call(chat.as, "POST", "/v1/messages/commit", {
        body: { chatId: chat.id, epoch, payload: toBase64Url(payload), ...extra(made) },
      });
    } catch (failure) {
      if (isApiError(failure) && failure.status < 500 && failure.code !== "epoch_conflict") {
        device.discardPendingCommit(groupId);
      } else {
        this.inStep.delete(chat.id);
        this.checkedAt.delete(chat.id);
      }
      throw failure;
    }
    this.inStep.delete(chat.id);
    return epoch;
  }

  /**
   * The inbox was read to the end, and the service is at `target`, one epoch ahead of the local group,
   * with no commit of another for the local epoch: the step to it is a commit of ours, kept pending
   * (just taken, or the page ended before its merge was saved). Merges it (the inbox may have done so
   * already) and answers the epoch afterwards, unchanged when none is kept.
   */
  private takeUpKeptCommit(chat: Chat, target: number): Promise<number> {
    const groupId = groupIdOf(chat.id);
    return this.steps.withDevice(
      (device) => {
        const after = device.mergePendingCommit(groupId);
        if (after === target) this.afterMerge(device, chat);
        return { result: after };
      },
      { store: this.runtime.recordOf(chat.as), groups: [groupId] },
    );
  }

  private afterMerge(device: Device, chat: Chat): void {
    this.runtime.setting.dropTypingKeys?.();
    this.publishGroupInfo(device, chat);
  }

  /** Hands the service the group information for external joins; failures do not matter. */
  private publishGroupInfo(device: Device, chat: Pick<Chat, "id" | "as">): void {
    let body: { chatId: string; epoch: number; groupInfo: string };
    try {
      const groupId = groupIdOf(chat.id);
      body = { chatId: chat.id, epoch: device.epoch(groupId), groupInfo: toBase64Url(device.groupInfo(groupId)) };
    } catch {
      return;
    }
    this.runtime.background(() => this.runtime.call(chat.as, "POST", "/v1/messages/group-info", { body }));
  }

  private async refound(chat: Chat): Promise<void> {
    try {
      await this.runtime.call(chat.as, "POST", "/v1/chats/{chatId}/refound", { params: { chatId: chat.id } });
    } catch {
      throw new NotInChatYet();
    }
    const groupId = groupIdOf(chat.id);
    await this.steps.withDevice((device) => ({ result: forgetLocalGroup(device, groupId) }), {
      store: this.runtime.recordOf(chat.as),
      groups: [groupId],
    });
  }

  /** Joins the chat's group by external commit from the service's group information; at most three rounds. */
  private async joinExternal(chat: Chat, force: boolean): Promise<void> {
    const persona = chat.as;
    const me = this.runtime.identity(persona);
    const store = this.runtime.recordOf(persona);
    for (let round = 1; round <= maxRounds; round++) {
      if (round > 1 && !force) {
        const fresh = await this.directory.getChat(chat.id, persona);
        if (fresh.devices.some((d) => d.deviceId === me.deviceId)) return;
      }
      let info: { groupInfo?: string; epoch?: number } | undefined;
      try {
        info = await this.runtime.call(persona, "GET", "/v1/messages/group-info", { query: { chatId: chat.id } });
      } catch (failure) {
        if (isApiError(failure) && failure.code === "no_join_info") throw new NotInChatYet();
        throw failure;
      }
      const people = [me.userId, ...(chat.peer ? [chat.peer.id] : [])];
      const registered = (await Promise.all(people.map((userId) => this.keys.fetch(userId, persona)))).flat();
      const groupInfo = fromBase64Url(info?.groupInfo ?? "");
      const epoch = info?.epoch ?? 0;
      const groupId = groupIdOf(chat.id);
      const groups = [groupId, ...groupOfInfo(groupInfo)];

      const joined = await this.steps.withDevice(
        async (device) => {
          forgetLocalGroup(device, groupId);
          const [joinedGroup, commit] = device.joinExternal(groupInfo);
          if (chatIdOfGroup(joinedGroup) !== chat.id || memberKeysOf(device, joinedGroup).some((m) => !isRegistered(m, registered))) {
            forgetLocalGroup(device, joinedGroup);
            throw new GroupSetUpFailed(joinRefused);
          }
          // Kept like a commit of ours: a join the service took stays usable however the page ends.
          await this.steps.checkpoint(device);
          try {
            await this.runtime.call(persona, "POST", "/v1/messages/join", { body: { chatId: chat.id, epoch, payload: toBase64Url(commit) } });
          } catch (failure) {
            if (isApiError(failure) && failure.status < 500) forgetLocalGroup(device, groupId);
            if (isApiError(failure) && failure.code === "epoch_conflict") return { result: false };
            throw failure;
          }
          device.mergePendingCommit(groupId);
          this.runtime.setting.dropTypingKeys?.();
          this.publishGroupInfo(device, chat);
          return { result: true };
        },
        { store, groups },
      );
      if (joined) {
        this.runtime.bus.emit("chats", undefined);
        return;
      }
    }
    throw new NotInChatYet();
  }
}

/** The group the information names, which the join's step loads too; none when it does not read (the join then fails on it). */
function groupOfInfo(groupInfo: Uint8Array): Uint8Array[] {
  try {
    return [groupInfoGroupId(groupInfo)];
  } catch {
    return [];
  }
}

function utf8Equals(bytes: Uint8Array, text: string): boolean {
  try {
    return fromUtf8(bytes) === text;
  } catch {
    return false;
  }
}
