import type { LauncherInfo } from '../bridge/types';

// The bottom bar with the big button lands here.
export function BottomBar(_props: { info: LauncherInfo | null }) {
  return <footer className="bottombar" data-slot="bottombar" />;
}
