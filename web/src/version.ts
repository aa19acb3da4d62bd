// Put in by the build from the project's version (tools/version.mjs).
declare const __ZEV_VERSION__: string;

export const launcherVersion: string = __ZEV_VERSION__;
