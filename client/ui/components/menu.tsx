import { useEffect, useId, useLayoutEffect, useRef, useState } from "preact/hooks";
import { classes } from "./classes";
import { Icon, type IconName } from "./icon";
import "./menu.css";

export type MenuItem = {
  label: string;
  onSelect: () => void;
  /** Drawn in the danger colour, for actions that delete or end something. */
  danger?: boolean;
  disabled?: boolean;
};

export type MenuProps = {
  /** The accessible name of the menu button, e.g. "Chat options". */
  label: string;
  items: readonly MenuItem[];
  icon?: IconName;
};

/**
 * An icon button that opens a list of actions. Arrow keys, Home and End move between the items;
 * Escape closes the menu and returns focus to the button; choosing an item does the same, then runs it.
 */
export function Menu({ label, items, icon = "more" }: MenuProps) {
  const [open, setOpen] = useState(false);
  // The item to focus once the menu is drawn.
  const [active, setActive] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const id = useId();

  const show = (index: number) => {
    setActive(index);
    setOpen(true);
  };
  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };

  useLayoutEffect(() => {
    if (open) list.current?.querySelectorAll<HTMLElement>('[role="menuitem"]')[active]?.focus();
  }, [open, active]);

  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) close(false);
    };
    document.addEventListener("pointerdown", outside);
    return () => document.removeEventListener("pointerdown", outside);
  }, [open]);

  const onButtonKey = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      show(event.key === "ArrowDown" ? 0 : items.length - 1);
    }
  };

  const onMenuKey = (event: KeyboardEvent) => {
    const last = items.length - 1;
    const moves: Record<string, number> = {
      ArrowDown: active === last ? 0 : active + 1,
      ArrowUp: active === 0 ? last : active - 1,
      Home: 0,
      End: last,
    };
    const to = moves[event.key];
    if (to !== undefined) {
      event.preventDefault();
      setActive(to);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close(true);
    } else if (event.key === "Tab") {
      close(false);
    }
  };

  const choose = (item: MenuItem) => {
    if (item.disabled) return;
    close(true);
    item.onSelect();
  };

  return (
    <div class="menu-anchor" ref={root}>
      <button
        ref={button}
        type="button"
        class="icon-button"
        id={`${id}-button`}
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        onClick={() => (open ? close(false) : show(0))}
        onKeyDown={onButtonKey}
      >
        <Icon name={icon} />
      </button>
      {open && (
        <div ref={list} id={id} role="menu" aria-labelledby={`${id}-button`} class="menu" onKeyDown={onMenuKey}>
          {items.map((item, index) => (
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              class={classes("menu-item", item.danger && "menu-item-danger")}
              aria-disabled={item.disabled ? "true" : undefined}
              onClick={() => choose(item)}
              onPointerMove={() => index !== active && setActive(index)}
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
