// "Profile": name, bio, photos (add, make current, delete), the profile link, renewing the
// profile keys, and who sees the photo and the bio.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Audience, ProfilePhoto, SettingsApp } from "../../app";
import { audiences, MAX_PHOTOS } from "../../app";
import { Button, ErrorLine, Select, Spinner, TextField } from "../components";
import { t } from "../i18n";
import { useObjectUrl } from "./photo-url";
import { SettingsGroup, SettingsRow, useActions } from "./parts";

export const audienceLabel = (audience: Audience): string =>
  audience === "everyone" ? t("Everyone") : audience === "connections" ? t("My contacts") : t("Nobody");

function Photo(props: { photo: ProfilePhoto; busy: boolean; onCurrent: () => void; onDelete: () => void }) {
  const { photo } = props;
  const url = useObjectUrl(photo.image);
  return (
    <li class={photo.current ? "profile-photo profile-photo-current" : "profile-photo"}>
      {url && <img src={url} alt={photo.current ? t("Current photo") : t("Photo")} />}
      <div class="profile-photo-actions">
        {photo.current ? (
          <span class="profile-photo-badge">{t("Current")}</span>
        ) : (
          <Button disabled={props.busy} onClick={props.onCurrent}>
            {t("Make current")}
          </Button>
        )}
        <Button variant="danger" disabled={props.busy} onClick={props.onDelete}>
          {t("Delete")}
        </Button>
      </div>
    </li>
  );
}

export function ProfileSection(props: { settings: SettingsApp }) {
  const { profile } = props.settings;
  const state = profile.state.value;
  const actions = useActions();
  const [first, setFirst] = useState(state.first);
  const [last, setLast] = useState(state.last);
  const [bio, setBio] = useState(state.bio);
  const picker = useRef<HTMLInputElement>(null);

  useEffect(() => void profile.load(), []);
  // The fields take what the service holds whenever it is read again.
  useEffect(() => {
    setFirst(state.first);
    setLast(state.last);
    setBio(state.bio);
  }, [state.first, state.last, state.bio]);

  if (!state.loaded) return <Spinner />;
  const chosen = profile.audiences.value;
  const copyLink = async (link: string) => {
    try {
      await navigator.clipboard.writeText(link);
      actions.say(t("Link copied."));
    } catch {
      actions.say(null, t("Could not copy the link."));
    }
  };

  return (
    <>
      <ErrorLine message={state.error && t(state.error)} />
      {actions.lines}
      <SettingsGroup title={t("Photos")}>
        <p class="settings-hint">
          {t("{n} of {max} photos. With {max}, adding one deletes the last photo in the list that isn’t current.", {
            n: state.photos.length,
            max: MAX_PHOTOS,
          })}
        </p>
        {state.photos.length > 0 && (
          <ul class="profile-photos" aria-label={t("Your photos")}>
            {state.photos.map((photo) => (
              <Photo
                key={photo.id}
                photo={photo}
                busy={actions.busy}
                onCurrent={() => void actions.run(() => profile.makeCurrent(photo.id), t("Current photo changed."))}
                onDelete={() => void actions.run(() => profile.deletePhoto(photo.id), t("Photo deleted."))}
              />
            ))}
          </ul>
        )}
        <input
          ref={picker}
          type="file"
          accept="image/jpeg,image/png,image/webp"
          hidden
          onChange={(event) => {
            const file = event.currentTarget.files?.[0];
            event.currentTarget.value = "";
            if (file) void actions.run(() => profile.addPhoto(file), t("Photo added."));
          }}
        />
        <Button disabled={actions.busy} onClick={() => picker.current?.click()}>
          {t("Add photo")}
        </Button>
      </SettingsGroup>

      <SettingsGroup title={t("Name")}>
        <form
          class="settings-form"
          onSubmit={(event) => {
            event.preventDefault();
            void actions.run(() => profile.saveName(first, last), t("Name saved."));
          }}
        >
          <TextField label={t("First name")} value={first} onValue={setFirst} maxLength={64} />
          <TextField label={t("Last name")} value={last} onValue={setLast} maxLength={64} />
          <Button type="submit" variant="primary" disabled={actions.busy}>
            {t("Save name")}
          </Button>
        </form>
      </SettingsGroup>

      <SettingsGroup title={t("Bio")}>
        <form
          class="settings-form"
          onSubmit={(event) => {
            event.preventDefault();
            void actions.run(() => profile.saveBio(bio), t("Bio saved."));
          }}
        >
          <div class="field">
            <label class="field-label" for="settings-bio">
              {t("About you")}
            </label>
            <textarea
              id="settings-bio"
              class="field-input settings-textarea"
              dir="auto"
              rows={3}
              maxLength={300}
              value={bio}
              onInput={(event) => setBio(event.currentTarget.value)}
            />
          </div>
          <Button type="submit" variant="primary" disabled={actions.busy}>
            {t("Save bio")}
          </Button>
        </form>
      </SettingsGroup>

      {state.link && (
        <SettingsGroup title={t("Your profile link")}>
          <SettingsRow label={state.link}>
            <Button onClick={() => void copyLink(state.link!)}>{t("Copy link")}</Button>
          </SettingsRow>
        </SettingsGroup>
      )}

      <SettingsGroup title={t("Who sees your profile")}>
        <p class="settings-hint">
          {t("Your name goes to everyone you talk to. Changing who sees your photo or bio seals your profile with new keys.")}
        </p>
        {chosen && (
          <>
            {(["photo", "bio"] as const).map((segment) => (
              <Select
                key={segment}
                label={segment === "photo" ? t("Who sees your photo") : t("Who sees your bio")}
                value={chosen[segment]}
                disabled={actions.busy}
                options={audiences.map((audience) => ({ value: audience, label: audienceLabel(audience) }))}
                onValue={(value) => void actions.run(() => profile.setAudience(segment, value as Audience), t("Saved."))}
              />
            ))}
          </>
        )}
        <SettingsRow label={t("Renew profile keys")} detail={t("Seals your name, bio and photo again, so keys given out before stop working.")}>
          <Button disabled={actions.busy} onClick={() => void actions.run(() => profile.renewKeys(), t("Profile keys renewed."))}>
            {t("Renew")}
          </Button>
        </SettingsRow>
      </SettingsGroup>
    </>
  );
}
