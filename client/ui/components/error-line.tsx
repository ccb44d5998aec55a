import "./error-line.css";

/** One line that tells what went wrong; announced as it appears. Nothing when there is no message. */
export function ErrorLine(props: { message?: string | null; id?: string }) {
  if (!props.message) return null;
  return (
    <p role="alert" id={props.id} class="error-line">
      {props.message}
    </p>
  );
}
