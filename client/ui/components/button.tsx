import type { JSX } from "preact";
import { classes } from "./classes";
import { Icon, type IconName } from "./icon";
import "./button.css";

export type ButtonVariant = "primary" | "plain" | "danger";

type Look = {
  variant?: ButtonVariant;
  /** Fills the width of its container, as the main action of a form. */
  wide?: boolean;
  class?: string;
};

export type ButtonProps = Look & Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, "class" | "className">;

function look({ variant = "plain", wide, class: extra }: Look): string {
  return classes("button", `button-${variant}`, wide && "button-wide", extra);
}

/** A button; `type` is "button" unless told, so it never submits a form by accident. */
export function Button({ variant, wide, class: extra, type = "button", ...rest }: ButtonProps) {
  return <button type={type} class={look({ variant, wide, class: extra })} {...rest} />;
}

export type LinkButtonProps = Look & { href: string } & Omit<JSX.AnchorHTMLAttributes<HTMLAnchorElement>, "class" | "className">;

/** A link that looks like a button, for actions that go to another page. */
export function LinkButton({ variant, wide, class: extra, ...rest }: LinkButtonProps) {
  return <a class={look({ variant, wide, class: extra })} {...rest} />;
}

export type IconButtonProps = {
  /** The accessible name, also shown as a tooltip. */
  label: string;
  icon: IconName;
} & Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, "class" | "className" | "children" | "title">;

/** A square button that shows only an icon. */
export function IconButton({ label, icon, type = "button", ...rest }: IconButtonProps) {
  return (
    <button type={type} class="icon-button" aria-label={label} title={label} {...rest}>
      <Icon name={icon} />
    </button>
  );
}
