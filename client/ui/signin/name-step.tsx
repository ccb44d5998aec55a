import { useEffect, useMemo, useState } from "preact/hooks";
import type { NameStep } from "../../app";
import { Button, ErrorLine, StepDots, TextField } from "../components";
import { t } from "../i18n";
import "./signin.css";
import { signUpSteps } from "./parts";

const nameMax = 64;

/** The round photo picker: the picked image, or the prompt to add one. Images only. */
function PhotoPicker(props: { step: NameStep }) {
  const photo = props.step.photo.value;
  const url = useMemo(() => (photo ? URL.createObjectURL(photo) : null), [photo]);
  useEffect(() => () => void (url && URL.revokeObjectURL(url)), [url]);
  return (
    <label class="photo-picker">
      {url ? <img src={url} alt="" class="photo-picker-image" /> : <span class="photo-picker-empty" aria-hidden="true" />}
      <span class="photo-picker-label">{photo ? t("Change photo") : t("Add photo")}</span>
      <input
        type="file"
        accept="image/*"
        class="visually-hidden"
        onChange={(event) => {
          const file = event.currentTarget.files?.[0];
          if (file && file.type.startsWith("image/")) props.step.pickPhoto(file);
        }}
      />
    </label>
  );
}

/** The first start's card: a photo and the name people see in their chats. */
export function NameStepCard(props: { step: NameStep }) {
  const { step } = props;
  const [first, setFirst] = useState("");
  const [last, setLast] = useState("");
  const saving = step.saving.value;
  const error = step.error.value;
  return (
    <form
      class="signin-step name-step"
      onSubmit={(event) => {
        event.preventDefault();
        void step.submit(first, last);
      }}
    >
      <StepDots step={4} total={signUpSteps} />
      <PhotoPicker step={step} />
      <h1>{t("Your name")}</h1>
      <p class="step-lead">{t("This is what people see in their chats.")}</p>
      <TextField label={t("First name")} autocomplete="given-name" maxLength={nameMax} autoFocus value={first} onValue={setFirst} />
      <TextField label={t("Last name (optional)")} autocomplete="family-name" maxLength={nameMax} value={last} onValue={setLast} />
      <ErrorLine message={error && t(error)} />
      <Button variant="primary" wide type="submit" disabled={saving}>
        {saving ? t("Saving…") : t("Continue")}
      </Button>
      <p class="step-note">{t("Encrypted. Only people you chat with can see it.")}</p>
    </form>
  );
}
