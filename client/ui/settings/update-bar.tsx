// The update bar (a download running, a package ready to install) and the version line, over the
// host's update commands; the settings' About section and the sign-in page show them.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import type { Updates } from "../../app";
import { Button } from "../components";
import { formatNumber, t } from "../i18n";
import "./settings.css";

/** Nothing while there is no update; the download with its progress; the ready package with "Install and restart". */
export function UpdateBar(props: { updates: Updates }) {
  const { updates } = props;
  const [notesOpen, setNotesOpen] = useState(false);
  const status = updates.status.value;
  const name = updates.version.value?.name;
  if (!status || !name) return null;
  if (!status.ready) {
    const percent = updates.percent.value;
    return (
      <div class="update-bar" role="status">
        <p class="update-bar-text">
          {t("Downloading {name} {version}…", { name, version: status.version })}
          {percent !== null && ` ${formatNumber(percent / 100, { style: "percent" })}`}
        </p>
        <div
          class="update-progress"
          role="progressbar"
          aria-label={t("Download")}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent ?? undefined}
        >
          <span class="update-progress-fill" style={{ inlineSize: `${updates.fill.value}%` }} />
        </div>
      </div>
    );
  }
  const installing = updates.installing.value;
  return (
    <div class="update-bar" role="status">
      <div class="update-bar-line">
        <p class="update-bar-text">{t("{name} {version} is ready.", { name, version: status.version })}</p>
        {status.notes && (
          <Button aria-expanded={notesOpen} onClick={() => setNotesOpen(!notesOpen)}>
            {notesOpen ? t("Hide") : t("What’s new")}
          </Button>
        )}
        <Button variant="primary" disabled={installing} onClick={() => void updates.install()}>
          {installing ? t("Installing…") : t("Install and restart")}
        </Button>
      </div>
      {notesOpen && status.notes && (
        <p class="update-notes" dir="auto">
          {status.notes}
        </p>
      )}
    </div>
  );
}

/** "{name} for {system}" · "Version {version}" · the web engine. */
export function VersionLine(props: { updates: Updates }) {
  const info = props.updates.version.value;
  if (!info) return null;
  const parts = [
    info.system ? t("{name} for {system}", { name: info.name, system: info.system }) : info.name,
    t("Version {version}", { version: info.version }),
    ...(info.engine ? [info.engine] : []),
  ];
  return <p class="version-line">{parts.join(" · ")}</p>;
}

/**
 * The version line's status text and "Check for updates" (disabled while there is a status); a
 * ready package is installed from the update bar beside it.
 */
export function UpdateCheck(props: { updates: Updates }) {
  const { updates } = props;
  const status = updates.status.value;
  const text = status?.ready
    ? t("Version {version} is ready to install.", { version: status.version })
    : status
      ? t("Downloading version {version}…", { version: status.version })
      : updates.upToDate.value
        ? t("You have the latest version.")
        : "";
  return (
    <div class="update-check">
      <p class="settings-status" role="status">
        {text}
      </p>
      {!status?.ready && (
        <Button disabled={status !== null || updates.checking.value} onClick={() => void updates.check()}>
          {updates.checking.value ? t("Checking…") : t("Check for updates")}
        </Button>
      )}
    </div>
  );
}

/** A page with the update bar at its top and the version line at its foot (the sign-in page). */
export function UpdateFrame(props: { updates: Updates; children: ComponentChildren }) {
  return (
    <div class="update-frame">
      <UpdateBar updates={props.updates} />
      {props.children}
      <VersionLine updates={props.updates} />
    </div>
  );
}
