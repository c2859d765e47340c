import { invokeCommand, isDesktopRuntimeAvailable } from './runtime';

// A link of the page: inside the shell the launcher opens it in the default
// browser (and refuses anything but absolute http or https links); in the
// preview it opens in a new tab. Failures are left to the unhandled-rejection
// reporter: they show nothing to the player.
export async function openExternalLink(url: string): Promise<void> {
  const link = url.trim();
  if (link === '' || link === '#') {
    return;
  }
  if (!isDesktopRuntimeAvailable()) {
    window.open(link, '_blank', 'noopener,noreferrer');
    return;
  }
  await invokeCommand('open_external_url', { url: link });
}

export const LAUNCHER_UPDATE_LINK_MISSING = 'The launcher update link is missing.';

export async function installLauncherUpdate(url: string): Promise<unknown> {
  const link = url.trim();
  if (link === '') {
    throw new Error(LAUNCHER_UPDATE_LINK_MISSING);
  }
  return invokeCommand('install_launcher_update', { url: link });
}
