// The components every screen builds on. Visible texts come in already translated (`t(...)`);
// the few texts a component shows by itself go through `t` here.

export { Avatar, type AvatarProps } from "./avatar";
export { Badge, type BadgeProps } from "./badge";
export {
  Button,
  IconButton,
  LinkButton,
  type ButtonProps,
  type ButtonVariant,
  type IconButtonProps,
  type LinkButtonProps,
} from "./button";
export { CodeInput, type CodeInputProps } from "./code-input";
export { Dialog, type DialogProps } from "./dialog";
export { EmptyState } from "./empty-state";
export { ErrorLine } from "./error-line";
export { Icon, type IconName } from "./icon";
export { List, ListRow, type ListRowProps } from "./list";
export { Menu, type MenuItem, type MenuProps } from "./menu";
export { Select, type SelectOption, type SelectProps } from "./select";
export { Spinner } from "./spinner";
export { StepDots } from "./step-dots";
export { Switch, type SwitchProps } from "./switch";
export { TextField, type TextFieldProps } from "./text-field";
export { Toaster, showToast } from "./toast";
export { UserText } from "./user-text";
