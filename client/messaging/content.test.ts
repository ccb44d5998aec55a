import { describe, expect, it } from "vitest";
import { BadContent, decodeContent, encodeContent, previewText, type TextContent } from "./content";

const ID = "0b6f6a1e-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
const UUID2 = "11111111-2222-4333-8444-555555555555";
const KEY = "A".repeat(43);
const WAVE = "w".repeat(86);

const bytes = (value: unknown) => new TextEncoder().encode(JSON.stringify(value));
const text = (extra: Record<string, unknown> = {}) => ({ v: 1, id: ID, t: "text", at: 1000, text: "hi", ...extra });
const file = (extra: Record<string, unknown> = {}) => ({
  fileId: UUID2, key: KEY, kind: "image/png", name: "a.png", size: 10, ...extra,
});
const decode = (value: unknown) => decodeContent(bytes(value), ID);
const failure = (value: unknown) => {
  try {
    decode(value);
  } catch (error) {
    expect(error).toBeInstanceOf(BadContent);
    return (error as Error).message;
  }
  return "decoded";
};

describe("decodeContent refusals", () => {
  it.each([
    ["version 2", { ...text(), v: 2 }, "message: unknown or mismatched content"],
    ["another message id", { ...text(), id: UUID2 }, "message: unknown or mismatched content"],
    ["time as text", { ...text(), at: "1000" }, "message: unknown or mismatched content"],
    ["not JSON", "{", "message: unknown or mismatched content"],
    ["empty text without files", text({ text: "" }), "message: empty"],
    ["eleven files", text({ files: Array.from({ length: 11 }, () => file()) }), "message: bad attachments"],
    ["files not an array", text({ files: {} }), "message: bad attachments"],
    ["video over 200 MiB", text({ files: [file({ kind: "video/mp4", size: 209_715_201 })] }), "message: bad attachment"],
    ["audio over 25 MiB", text({ files: [file({ kind: "audio/webm", size: 26_214_401 })] }), "message: bad attachment"],
    ["unknown kind", text({ files: [file({ kind: "image/gif" })] }), "message: bad attachment"],
    ["short key", text({ files: [file({ key: "A".repeat(42) })] }), "message: bad attachment"],
    ["upper-case file id", text({ files: [file({ fileId: ID.toUpperCase() })] }), "message: bad attachment"],
    ["zero size", text({ files: [file({ size: 0 })] }), "message: bad attachment"],
    ["reply without id", text({ reply: { from: "u", text: "x" } }), "message: bad reply"],
    ["reply author too long", text({ reply: { id: UUID2, from: "u".repeat(65), text: "x" } }), "message: bad reply"],
    ["31 emoji", text({ emoji: Array.from({ length: 31 }, () => ({ c: "ok", p: UUID2, i: UUID2 })) }), "message: bad emoji"],
    ["bad shortcode", text({ emoji: [{ c: "A", p: UUID2, i: UUID2 }] }), "message: bad emoji"],
    ["change without target", { ...text(), t: "op", op: { kind: "pin", on: true } }, "message: bad change"],
    ["unknown change", { ...text(), t: "op", op: { target: UUID2, kind: "star" } }, "message: bad change"],
    ["empty edit", { ...text(), t: "op", op: { target: UUID2, kind: "edit", text: "" } }, "message: bad change"],
    ["react with other emoji", { ...text(), t: "op", op: { target: UUID2, kind: "react", emoji: "🦄", on: true } }, "message: bad emoji"],
    ["react ref names another shortcode", { ...text(), t: "op", op: { target: UUID2, kind: "react", emoji: ":cat:", on: true, ref: { c: "dog", p: UUID2, i: UUID2 } } }, "message: bad emoji"],
    ["profile keys not an object", { v: 1, id: ID, t: "profile", at: 1, keys: "x" }, "message: bad profile keys"],
    ["kind name too long", { v: 1, id: ID, t: "x".repeat(33), at: 1 }, "message: unknown content"],
    ["kind not a string", { v: 1, id: ID, t: 7, at: 1 }, "message: unknown content"],
  ])("%s", (_name, value, message) => {
    expect(failure(value)).toBe(message);
  });
});

describe("decodeContent normalisation", () => {
  it("treats an over-long text and a failed receipt as unknown kinds", () => {
    expect(decode(text({ text: "x".repeat(4097) }))).toEqual({ v: 1, id: ID, at: 1000, t: "unknown" });
    expect(decode({ v: 1, id: ID, t: "receipt", at: 5 })).toEqual({ v: 1, id: ID, at: 5, t: "unknown" });
    expect(decode({ v: 1, id: ID, t: "future-kind", at: 5, x: 1 })).toEqual({ v: 1, id: ID, at: 5, t: "unknown" });
  });

  it("keeps only exact flags and trims the forwarded name", () => {
    const out = decode(text({ fwd: true, fwdName: "  Ann  ", silent: "yes", fa: true, extra: 1 })) as TextContent;
    expect(out).toEqual({ v: 1, id: ID, t: "text", at: 1000, text: "hi", fwd: true, fwdName: "Ann", fa: true });
    expect(decode(text({ fwdName: "Ann" }))).not.toHaveProperty("fwdName");
    expect(decode(text({ fwd: true, fwdName: "n".repeat(131) }))).not.toHaveProperty("fwdName");
  });

  it("makes attachment names safe and keeps only the members the kind allows", () => {
    const out = decode(text({
      text: "",
      files: [
        file({ kind: "application/pdf", name: "C:\\docs/evil\u202Efdp.exe.pdf", w: 10, h: 0, spoiler: true }),
        file({ name: "p.png", w: 100, h: 50, spoiler: true, once: true, voice: true }),
        file({ kind: "audio/webm", name: "v", voice: true, dur: 12.345, wave: WAVE }),
        file({ kind: "audio/mp4", name: "v", voice: true, dur: 901, wave: WAVE }),
      ],
    })) as TextContent;
    expect(out.files).toEqual([
      { fileId: UUID2, key: KEY, kind: "application/pdf", name: "evilfdp.exe.pdf", size: 10 },
      { fileId: UUID2, key: KEY, kind: "image/png", name: "p.png", size: 10, w: 100, h: 50, spoiler: true, once: true },
      { fileId: UUID2, key: KEY, kind: "audio/webm", name: "v.weba", size: 10, voice: true, dur: 12.3, wave: WAVE },
      { fileId: UUID2, key: KEY, kind: "audio/mp4", name: "v.m4a", size: 10 },
    ]);
  });

  it.each([
    [{ id: UUID2, from: "u", text: "q".repeat(500) }, { id: UUID2, from: "u", text: "q".repeat(200) }],
    [{ id: UUID2, from: "u", text: "q".repeat(500), part: true }, { id: UUID2, from: "u", text: "q".repeat(500), part: true }],
    [{ id: UUID2, from: "u", text: "q".repeat(2000), part: true }, { id: UUID2, from: "u", text: "q".repeat(1024), part: true }],
  ])("cuts quoted text", (reply, expected) => {
    expect((decode(text({ reply })) as TextContent).reply).toEqual(expected);
  });

  it("accepts custom reactions whose reference matches and drops refs of quick reactions", () => {
    const ref = { c: "cat", p: UUID2, i: UUID2, extra: 1 };
    expect(decode({ ...text(), t: "op", exp: 9, op: { target: UUID2, kind: "react", emoji: ":cat:", on: true, ref } }))
      .toEqual({ v: 1, id: ID, at: 1000, t: "op", exp: 9, op: { target: UUID2, kind: "react", emoji: ":cat:", on: true, ref: { c: "cat", p: UUID2, i: UUID2 } } });
    expect(decode({ ...text(), t: "op", op: { target: UUID2, kind: "react", emoji: "👍", on: false, ref } }))
      .toEqual({ v: 1, id: ID, at: 1000, t: "op", op: { target: UUID2, kind: "react", emoji: "👍", on: false } });
  });

  it("reads receipts: kind, covered message, chat and at most 5,000 profile entries", () => {
    const profiles: Record<string, unknown> = {};
    for (let n = 0; n < 6000; n++) {
      profiles[`00000000-0000-4000-8000-${n.toString().padStart(12, "0")}`] = { name: KEY, bio: "short" };
    }
    profiles["not-a-uuid"] = { name: KEY };
    const out = decode({ v: 1, id: ID, t: "receipt", at: 1, upTo: 50, kind: "seen", msg: "x", chat: UUID2, profiles });
    expect(out).toMatchObject({ t: "receipt", upTo: 50, kind: "read", chat: UUID2 });
    expect(out).not.toHaveProperty("msg");
    const kept = (out as { profiles: Record<string, unknown> }).profiles;
    expect(Object.keys(kept)).toHaveLength(5000);
    expect(Object.values(kept)[0]).toEqual({ name: KEY });
  });

  it("drops invalid profile keys", () => {
    expect(decode({ v: 1, id: ID, t: "profile", at: 1, keys: { name: KEY, bio: 3, photo: { id: UUID2, key: "x" } } }))
      .toEqual({ v: 1, id: ID, at: 1, t: "profile", keys: { name: KEY } });
  });

  it("round-trips what encodeContent writes, leaving out members without a value", () => {
    const content: TextContent = { v: 1, id: ID, t: "text", at: 7, text: "hello", exp: undefined };
    const encoded = encodeContent(content);
    expect(new TextDecoder().decode(encoded)).toBe(`{"v":1,"id":"${ID}","t":"text","at":7,"text":"hello"}`);
    expect(decodeContent(encoded, ID)).toEqual({ v: 1, id: ID, t: "text", at: 7, text: "hello" });
  });
});

describe("previewText", () => {
  it.each([
    ["||secret|| and **bold** __u__ ~~s~~ *i* `c`", "(spoiler) and bold u s i c"],
    ["> quoted\n>also\nplain", "quoted also plain"],
    ["hi :f3_1f600: :f3_1f468_200d_1f4bb: :f3_zz: :f3_110000:", "hi 😀 👨‍💻 ✨ ✨"],
    ["look :ss_pack1_hello: :ssg_x9_ab:", "look ✨ ✨"],
    ["  many   spaces\t\n here  ", "many spaces here"],
    ["unpaired ** stays", "unpaired ** stays"],
  ])("%j", (input, expected) => {
    expect(previewText(input)).toBe(expected);
  });
});
