import { describe, expect, it } from "vitest";
import type { AudioOutput } from "./sounds";
import { createSoundPlayer, isSoundId, soundGate } from "./sounds";

// An audio output that writes down what is scheduled on it, in the order it was asked.
function recordingOutput(state = "running") {
  const log: string[] = [];
  let nodes = 0;
  const param = (name: string) => ({
    setValueAtTime: (v: number, t: number) => void log.push(`${name} set ${+v.toFixed(4)} @${+t.toFixed(3)}`),
    exponentialRampToValueAtTime: (v: number, t: number) => void log.push(`${name} ramp ${+v.toFixed(4)} @${+t.toFixed(3)}`),
  });
  const node = (kind: string) => {
    const name = `${kind}${++nodes}`;
    return {
      name,
      connect(to: { name: string }) {
        log.push(`${name} -> ${to.name}`);
        return to;
      },
    };
  };
  const output = {
    state,
    currentTime: 2,
    destination: { name: "out" },
    resumed: 0,
    async resume() {
      output.resumed++;
    },
    createGain: () => {
      const n = node("gain");
      return Object.assign(n, { gain: param(`${n.name}.gain`) });
    },
    createOscillator: () => {
      const n = node("osc");
      return Object.assign(n, {
        type: "sine",
        frequency: param(`${n.name}.frequency`),
        start: (t: number) => void log.push(`${n.name} ${(n as { type?: string }).type} start @${+t.toFixed(3)}`),
        stop: (t: number) => void log.push(`${n.name} stop @${+t.toFixed(3)}`),
      });
    },
  };
  return { output, log };
}

describe("sounds", () => {
  it("plays a bell tone with its two overtones, 10 ms after the call", () => {
    const { output, log } = recordingOutput();
    createSoundPlayer(() => output as unknown as AudioOutput).playSound("glass");
    expect(log).toEqual([
      "gain1.gain set 0.0001 @2.01",
      "gain1.gain ramp 0.154 @2.016",
      "gain1.gain ramp 0.0001 @3.11",
      "gain1 -> out",
      "osc2.frequency set 2093 @2.01",
      "osc2 -> gain1",
      "osc2 sine start @2.01",
      "osc2 stop @3.13",
      "osc3.frequency set 5776.68 @2.01",
      "gain4.gain set 0.25 @2.01",
      "osc3 -> gain4",
      "gain4 -> gain1",
      "osc3 sine start @2.01",
      "osc3 stop @3.13",
      "osc5.frequency set 11302.2 @2.01",
      "gain6.gain set 0.08 @2.01",
      "osc5 -> gain6",
      "gain6 -> gain1",
      "osc5 sine start @2.01",
      "osc5 stop @3.13",
    ]);
  });

  it("slides a tone's frequency and takes the triangle wave when told", () => {
    const drop = recordingOutput();
    createSoundPlayer(() => drop.output as unknown as AudioOutput).playSound("drop");
    expect(drop.log.filter((l) => l.includes("frequency"))).toEqual([
      "osc2.frequency set 1400 @2.01",
      "osc2.frequency ramp 520 @2.17",
      "osc4.frequency set 1100 @2.16",
      "osc4.frequency ramp 480 @2.28",
    ]);
    expect(drop.log).toContain("gain3.gain ramp 0.077 @2.166");
    const chime = recordingOutput();
    createSoundPlayer(() => chime.output as unknown as AudioOutput).playSound("chime");
    expect(chime.log.filter((l) => l.includes(" start "))).toEqual([
      "osc2 triangle start @2.01",
      "osc4 triangle start @2.08",
      "osc6 triangle start @2.15",
    ]);
  });

  it("plays at most one sound per 700 ms outside previews, and nothing for none", () => {
    let now = 1_000;
    let played = 0;
    const { output } = recordingOutput();
    const counting = { ...output, createGain: () => (played++, output.createGain()) };
    const player = createSoundPlayer(
      () => counting as unknown as AudioOutput,
      () => now,
    );
    player.playSound("note");
    now += 699;
    player.playSound("note");
    player.playSound("note", true);
    now += 1;
    player.playSound("note");
    player.playSound("none", true);
    expect(played).toBe(3);
  });

  it("resumes a suspended output and opens it once, on the first unlock", () => {
    let opened = 0;
    const { output } = recordingOutput("suspended");
    const player = createSoundPlayer(() => (opened++, output as unknown as AudioOutput));
    player.unlockAudio();
    player.playSound("pop");
    expect(opened).toBe(1);
    expect(output.resumed).toBe(2);
  });

  it.each([
    [0, 699, false],
    [0, 700, true],
    [0, 5_000, true],
  ])("a sound at %d ms lets the next at %d ms play: %s", (first, second, plays) => {
    const gate = soundGate();
    expect(gate(first)).toBe(true);
    expect(gate(second)).toBe(plays);
  });

  it.each([
    ["chime", true],
    ["none", true],
    ["bell", false],
    [3, false],
  ])("%j is a sound id: %s", (value, expected) => {
    expect(isSoundId(value)).toBe(expected);
  });
});
