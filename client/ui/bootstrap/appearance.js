(function () {
  try {
    if (window.trustedTypes && window.trustedTypes.createPolicy) {
      window.trustedTypes.createPolicy("default", {
        createScriptURL: function (value) {
          var url = new URL(value, location.href);
          // Compared by scheme and host: custom schemes have no serialisable origin in every engine.
          if (url.protocol === location.protocol && url.host === location.host && /^\/assets\/[A-Za-z0-9_.\/~-]+\.js$/.test(url.pathname) && url.pathname.indexOf("..") < 0 && !url.search && !url.hash) {
            return url.href;
          }
          throw new TypeError("script refused");
        }
      });
    }
  } catch (e) {}
  try {
    var root = document.documentElement;
    var stored = {};
    try {
      stored = JSON.parse(localStorage.getItem("cv-appearance") || "{}") || {};
    } catch (e) {}
    var pick = function (value, allowed, fallback) {
      return allowed.indexOf(value) >= 0 ? value : fallback;
    };
    var languages = ["en", "fr", "nl", "ru", "zh", "hi", "ar"];
    var own = String(navigator.language || "").slice(0, 2).toLowerCase();
    var lang = pick(stored.lang, languages, pick(own, languages, "en"));
    var theme = pick(stored.theme, ["vault", "daylight", "auto"], "vault");
    var light = window.matchMedia("(prefers-color-scheme: light)");
    var scheme = function () {
      return theme === "daylight" || (theme === "auto" && light.matches) ? "light" : "dark";
    };
    root.setAttribute("data-theme", theme);
    root.setAttribute("data-scheme", scheme());
    root.setAttribute("data-accent", pick(stored.accent, ["mint", "sky", "violet", "coral", "amber"], "mint"));
    root.setAttribute("data-text", pick(stored.text, ["small", "default", "large", "larger"], "default"));
    root.setAttribute("data-motion", stored.reduceMotion === true ? "reduced" : "full");
    root.setAttribute("lang", lang);
    root.setAttribute("dir", lang === "ar" ? "rtl" : "ltr");
    // "auto" follows the system as it changes; the theme in force is read back, as a save may change it.
    light.addEventListener("change", function () {
      theme = root.getAttribute("data-theme");
      if (theme === "auto") root.setAttribute("data-scheme", scheme());
    });
  } catch (e) {}
  // A device signed in opens its chats at once, with the address fragment (a link to a chat):
  // stopping this page first spares loading the sign-in screen that would only send it there.
  try {
    if ((location.pathname === "/" || location.pathname === "/index.html") && localStorage.getItem("nalvek.signed-in") === "1") {
      window.stop();
      location.replace("/chats/" + location.hash);
    }
  } catch (e) {}
})();
