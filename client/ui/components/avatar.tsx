import { useState } from "preact/hooks";
import { classes } from "./classes";
import { Icon } from "./icon";
import "./avatar.css";

export type AvatarProps = {
  /** The person's name, for the initials and the colour. */
  name: string;
  /** A picture address; the initials show until it loads and if it fails. */
  photo?: string | null;
  size?: "small" | "medium" | "large";
};

const colours = 6;
const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/** The first character of the first two words, as the reader sees characters. */
export function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((word) => graphemes.segment(word)[Symbol.iterator]().next().value?.segment ?? "")
    .join("")
    .toLocaleUpperCase();
}

/** The same name always gets the same of the six avatar colours. */
function colourOf(name: string): number {
  let hash = 0;
  for (const char of name) hash = (hash * 31 + char.codePointAt(0)!) >>> 0;
  return (hash % colours) + 1;
}

/** A round picture of a person: their photo, or their initials on a colour. Decorative: the name is shown beside it. */
export function Avatar({ name, photo, size = "medium" }: AvatarProps) {
  const [failed, setFailed] = useState<string | null>(null);
  const letters = initials(name);
  return (
    <span class={classes("avatar", `avatar-${size}`, `avatar-colour-${colourOf(name)}`)} aria-hidden="true">
      {letters ? <span class="avatar-initials">{letters}</span> : <Icon name="person" />}
      {photo && photo !== failed && <img class="avatar-photo" src={photo} alt="" onError={() => setFailed(photo)} />}
    </span>
  );
}
