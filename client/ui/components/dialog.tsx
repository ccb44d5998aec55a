import type { ComponentChildren } from "preact";
import { useId, useLayoutEffect, useRef } from "preact/hooks";
import { t } from "../i18n";
import { IconButton } from "./button";
import { tabbables } from "./focus";
import "./dialog.css";

export type DialogProps = {
  /** The heading; it also names the dialog. */
  title: string;
  /** Escape, the close button, or the caller's own action: the caller then stops rendering the dialog. */
  onClose: () => void;
  children?: ComponentChildren;
  /** The buttons at the foot, main action last. */
  actions?: ComponentChildren;
};

/**
 * A modal dialog, open while it is rendered. Focus moves into it (to the element marked
 * autofocus, else the first control), Tab stays inside, and when it goes focus returns to
 * whatever had it before.
 */
export function Dialog({ title, onClose, children, actions }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();

  useLayoutEffect(() => {
    const dialog = ref.current!;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    dialog.showModal();
    const body = dialog.querySelector(".dialog-body")!;
    (dialog.querySelector<HTMLElement>("[autofocus]") ?? tabbables(body)[0] ?? tabbables(dialog)[0])?.focus();
    return () => {
      dialog.close();
      opener?.focus();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    } else if (event.key === "Tab") {
      const reachable = tabbables(ref.current!);
      const first = reachable[0];
      const last = reachable[reachable.length - 1];
      if (!first || !last) return;
      const active = document.activeElement;
      if (event.shiftKey && (active === first || !ref.current!.contains(active))) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && active === last) {
        event.preventDefault();
        first.focus();
      }
    }
  };

  return (
    <dialog
      ref={ref}
      class="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      onKeyDown={onKeyDown}
      // The web view's own Escape handling would close the element behind the caller's back.
      onCancel={(event) => event.preventDefault()}
    >
      <header class="dialog-header">
        <h2 id={titleId} class="dialog-title">
          {title}
        </h2>
        <IconButton label={t("Close")} icon="close" onClick={onClose} />
      </header>
      <div class="dialog-body">{children}</div>
      {actions && <footer class="dialog-actions">{actions}</footer>}
    </dialog>
  );
}
