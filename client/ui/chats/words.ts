// How the chat screens write times, dates, presence and delivery in the user's language.
import type { DayLabel, Delivery, Presence, TimeForm } from "../../app";
import { formatDate, formatTime, t } from "../i18n";

/** A list row's time: the hour today, the weekday within six days, else day and month. */
export function rowTime(at: number, form: TimeForm): string {
  if (form === "time") return formatTime(at, { hour: "2-digit", minute: "2-digit" });
  if (form === "weekday") return formatDate(at, { weekday: "short" });
  return formatDate(at, { day: "numeric", month: "short" });
}

export function dayText(at: number, label: DayLabel): string {
  if (label.form === "today") return t("Today");
  if (label.form === "yesterday") return t("Yesterday");
  if (label.form === "weekday") return formatDate(at, { weekday: "long" });
  return formatDate(at, label.withYear ? { day: "numeric", month: "long", year: "numeric" } : { day: "numeric", month: "long" });
}

export const messageTime = (at: number): string => formatTime(at, { hour: "2-digit", minute: "2-digit" });

export function presenceText(presence: Presence): string {
  switch (presence) {
    case "online":
      return t("online");
    case "recently":
      return t("last seen recently");
    case "within_week":
      return t("last seen within a week");
    case "within_month":
      return t("last seen within a month");
    case "long_ago":
      return t("last seen a long time ago");
  }
}

export function deliveryText(delivery: Delivery | "held"): string {
  switch (delivery) {
    case "pending":
      return t("Sending…");
    case "held":
      return t("Waiting to send");
    case "sent":
      return t("Sent");
    case "delivered":
      return t("Delivered");
    case "read":
      return t("Read");
  }
}
