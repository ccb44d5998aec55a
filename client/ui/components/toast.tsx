import { signal } from "@preact/signals";
import "./toast.css";

type Toast = { id: number; message: string };

const shown = signal<readonly Toast[]>([]);
let next = 0;
const visibleFor = 4000;

/** Shows a short message for a few seconds, e.g. "Copied". */
export function showToast(message: string): void {
  const toast = { id: next++, message };
  shown.value = [...shown.value, toast].slice(-3);
  setTimeout(() => {
    shown.value = shown.value.filter((other) => other !== toast);
  }, visibleFor);
}

/** The live region the toasts appear in; render it once per page, before any toast is shown. */
export function Toaster() {
  return (
    <div class="toaster" role="status" aria-live="polite">
      {shown.value.map((toast) => (
        <div key={toast.id} class="toast">
          {toast.message}
        </div>
      ))}
    </div>
  );
}
