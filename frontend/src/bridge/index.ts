export {
  invokeCommand,
  isDesktopRuntimeAvailable,
  RUNTIME_UNAVAILABLE_MESSAGE,
  type CommandArgs,
} from './runtime';
export { closeMainWindow, minimizeMainWindow, startMainWindowDrag } from './window';
