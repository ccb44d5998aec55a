// "About": the update bar, the version line with its status and the check or install button.
import type { SettingsApp } from "../../app";
import { SettingsGroup } from "./parts";
import { UpdateBar, UpdateCheck, VersionLine } from "./update-bar";

export function AboutSection(props: { settings: SettingsApp }) {
  const { updates } = props.settings;
  return (
    <SettingsGroup>
      <UpdateBar updates={updates} />
      <VersionLine updates={updates} />
      <UpdateCheck updates={updates} />
    </SettingsGroup>
  );
}
