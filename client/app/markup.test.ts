import { describe, expect, it } from "vitest";
import type { Span } from "./markup";
import { isOpenableLink, parseMarkup } from "./markup";

const text = (t: string): Span => ({ kind: "text", text: t });
const line = (source: string) => parseMarkup(source)[0]!.lines[0];

describe("markup", () => {
  it.each<[string, string, Span[]]>([
    ["plain text", "hello", [text("hello")]],
    ["bold around italic", "**a *b* c**", [{ kind: "bold", children: [text("a "), { kind: "italic", children: [text("b")] }, text(" c")] }]],
    ["code keeps markers as written", "`**x**`", [{ kind: "code", text: "**x**" }]],
    ["spoiler", "a ||b|| c", [text("a "), { kind: "spoiler", children: [text("b")] }, text(" c")]],
    [
      "underline and strike",
      "__u__~~s~~",
      [
        { kind: "underline", children: [text("u")] },
        { kind: "strike", children: [text("s")] },
      ],
    ],
    ["an unclosed marker stays text", "**open", [text("**open")]],
    ["emoji shortcodes become characters", "hi :f3_1f44b: :f3_zz: :ss_ab12_cat:", [text("hi 👋 ✨ ✨")]],
    [
      "links, without trailing punctuation",
      "see https://example.com/a?b=1. or mailto:x@y.z!",
      [
        text("see "),
        { kind: "link", text: "https://example.com/a?b=1", href: "https://example.com/a?b=1" },
        text(". or "),
        { kind: "link", text: "mailto:x@y.z", href: "mailto:x@y.z" },
        text("!"),
      ],
    ],
    ["other schemes stay text", "javascript:alert(1) file:///etc/passwd", [text("javascript:alert(1) file:///etc/passwd")]],
    ["HTML stays text", "<img src=x onerror=alert(1)><script>x</script>", [text("<img src=x onerror=alert(1)><script>x</script>")]],
  ])("%s", (_name, source, spans) => {
    expect(line(source)).toEqual(spans);
  });

  it("keeps spans on their line and groups quote lines", () => {
    expect(parseMarkup("**a\nb**\n> q1\n>q2\nend")).toEqual([
      { quote: false, lines: [[text("**a")], [text("b**")]] },
      { quote: true, lines: [[text("q1")], [text("q2")]] },
      { quote: false, lines: [[text("end")]] },
    ]);
  });

  it.each([
    ["https://a.example/", true],
    ["http://a.example/", true],
    ["mailto:a@b.c", true],
    ["javascript:alert(1)", false],
    ["data:text/html,x", false],
    ["not a url", false],
  ])("opens %s: %s", (href, openable) => {
    expect(isOpenableLink(href)).toBe(openable);
  });
});
