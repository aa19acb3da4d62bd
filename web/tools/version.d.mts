export function launcherVersion(): string;
