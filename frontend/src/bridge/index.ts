export {
  invokeCommand,
  isDesktopRuntimeAvailable,
  RUNTIME_UNAVAILABLE_MESSAGE,
  type CommandArgs,
} from './runtime';
export { closeMainWindow, minimizeMainWindow, startMainWindowDrag } from './window';
export { installLauncherUpdate, openExternalLink, LAUNCHER_UPDATE_LINK_MISSING } from './links';
export * from './errors';
