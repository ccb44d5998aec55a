// "Devices": this device, the other logged-in devices with logging them out, the security
// notices, and the automatic log-out of unused devices. Read again every 10 seconds while open.
import { useEffect, useState } from "preact/hooks";
import type { SessionEntry, SettingsApp } from "../../app";
import { lastActiveTexts, sessionTtlChoices } from "../../app";
import { Badge, Button, ErrorLine, Select, Spinner } from "../components";
import { formatDate, t } from "../i18n";
import { ApproveQrSection } from "../linking";
import { SettingsGroup, SettingsRow } from "./parts";

const deviceLine = (session: SessionEntry): string => [session.platform, session.appVersion].filter(Boolean).join(" · ");

export function DevicesSection(props: { settings: SettingsApp }) {
  const { devices } = props.settings;
  const state = devices.state.value;
  const [busy, setBusy] = useState(false);
  // Bumped when a choice did not go through, so the select shows the stored value again.
  const [choiceRound, setChoiceRound] = useState(0);
  useEffect(() => devices.watch(), []);

  const act = async (action: () => Promise<string | null>) => {
    setBusy(true);
    try {
      return await action();
    } finally {
      setBusy(false);
    }
  };
  const current = devices.thisDevice.value;
  const others = devices.others.value;
  const canLogOut = devices.canLogOut.value;

  return (
    <>
      <SettingsGroup title={t("This device")}>
        {current ? (
          <SettingsRow label={current.deviceName} detail={deviceLine(current)}>
            <Badge>{t("This device")}</Badge>
          </SettingsRow>
        ) : (
          state.sessions === null && !state.error && <Spinner />
        )}
      </SettingsGroup>

      {others.length > 0 && (
        <SettingsGroup title={t("Other devices")}>
          <ul class="settings-list" aria-label={t("Other devices")}>
            {others.map((session) => (
              <li key={session.id}>
                <SettingsRow
                  label={session.deviceName}
                  detail={
                    <>
                      {t(lastActiveTexts[session.lastActive])}
                      <br />
                      {session.createdAt === null
                        ? deviceLine(session)
                        : t("{platform} · {version} · added {date}", {
                            platform: session.platform,
                            version: session.appVersion,
                            date: formatDate(session.createdAt),
                          })}
                    </>
                  }
                >
                  {canLogOut && (
                    <Button disabled={busy} onClick={() => void act(() => devices.logOut(session.id))}>
                      {t("Log out this device")}
                    </Button>
                  )}
                </SettingsRow>
              </li>
            ))}
          </ul>
          {canLogOut && (
            <Button variant="danger" disabled={busy} onClick={() => void act(() => devices.logOutOthers())}>
              {t("Log out all other devices")}
            </Button>
          )}
        </SettingsGroup>
      )}
      <ErrorLine message={state.error && t(state.error)} />

      {props.settings.confirmed.value && (
        <SettingsGroup title={t("Approve a QR login")}>
          <ApproveQrSection field={props.settings.qrApproval} />
        </SettingsGroup>
      )}

      <SettingsGroup title={t("Security notices (last 30 days)")}>
        <ErrorLine message={state.noticesError && t(state.noticesError)} />
        {state.notices?.length === 0 && <p class="settings-hint">{t("Nothing to report.")}</p>}
        {state.notices && state.notices.length > 0 && (
          <ul class="settings-list" aria-label={t("Security notices")}>
            {state.notices.map((notice) => (
              <li key={notice.id}>
                <SettingsRow
                  label={t(notice.text)}
                  danger={notice.danger}
                  detail={notice.at === null ? undefined : formatDate(notice.at, { dateStyle: "medium", timeStyle: "short" })}
                />
              </li>
            ))}
          </ul>
        )}
      </SettingsGroup>

      <SettingsGroup title={t("Unused sessions")}>
        {state.ttlDays !== null && (
          <Select
            key={choiceRound}
            label={t("Log out devices unused for")}
            value={String(state.ttlDays)}
            disabled={busy}
            options={sessionTtlChoices.map((choice) => ({ value: String(choice.days), label: t(choice.label) }))}
            onValue={(value) =>
              void act(async () => {
                const failed = await devices.setSessionTtl(Number(value));
                if (failed) setChoiceRound((round) => round + 1);
                return failed;
              })
            }
          />
        )}
      </SettingsGroup>
    </>
  );
}
