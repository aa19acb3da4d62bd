import { useTexts } from '../i18n';
import { ModalFrame } from '../shell/ModalFrame';

// The settings dialog lands here; for now only its frame opens.
export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const texts = useTexts();
  return (
    <ModalFrame title={texts.win.settings} icon="gear" onClose={onClose} wide parchment>
      <div data-slot="settings" />
    </ModalFrame>
  );
}
