/**
 * Text that someone wrote (a name, a message), set inside the page's own text: it keeps its own
 * direction, so a Latin name stays whole in an Arabic sentence and an Arabic one in an English sentence.
 */
export function UserText(props: { text: string }) {
  return <bdi>{props.text}</bdi>;
}
