// The components every screen builds on. Visible texts come in already translated (`t(...)`);
// the few texts a component shows by itself go through `t` here.

export { Button, IconButton, LinkButton, type ButtonProps, type ButtonVariant, type IconButtonProps, type LinkButtonProps } from "./button";
export { Dialog, type DialogProps } from "./dialog";
export { ErrorLine } from "./error-line";
export { Icon, type IconName } from "./icon";
export { Menu, type MenuItem, type MenuProps } from "./menu";
export { Spinner } from "./spinner";
export { TextField, type TextFieldProps } from "./text-field";
