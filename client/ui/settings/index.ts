// The settings screen, and the update bar and version line that the sign-in page shows too.
export { SettingsScreen } from "./settings-screen";
export { UpdateBar, UpdateFrame, VersionLine } from "./update-bar";
