// The in-app banner of a new message that got no system notification; choosing it opens the chat.
import { pageMedia } from "../../app";
import { IconButton } from "../components";
import { t } from "../i18n";

export function MessageBanner() {
  const media = pageMedia();
  const banner = media.banner.value;
  if (!banner) return null;
  return (
    <div role="status" class="media-banner">
      <button type="button" class="media-banner-open" onClick={() => media.openBanner()}>
        <span class="media-banner-title" dir="auto">
          {banner.title ?? t("New message")}
        </span>
        {banner.body && (
          <span class="media-banner-body" dir="auto">
            {banner.body}
          </span>
        )}
      </button>
      <IconButton label={t("Close")} icon="close" onClick={() => media.dismissBanner()} />
    </div>
  );
}
