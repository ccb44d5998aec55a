// Edition flags of the desktop build. The shared code's browser and mobile paths key off these.
export const inHost = true;
export const iosApp = false;
export const androidApp = false;
export const externallyUpdated = false;
