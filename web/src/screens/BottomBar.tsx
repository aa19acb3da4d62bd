// The bottom bar lives with the update and play flow.
export { BottomBar, type BottomBarProps } from './play/BottomBar';
