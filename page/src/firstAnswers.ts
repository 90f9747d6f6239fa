import type { Native } from './native';
import type { SettingsView } from './types';

/** The answers that the page shows first, asked for as soon as the bridge exists. */
export interface FirstAnswers {
  appVersion: Promise<string>;
  settings: Promise<SettingsView>;
}

// The companion's address is not among them: the page asks for it together with its ready
// and stopped events, so that no event can fall between the answer and the subscription.
export function askFirst(native: Native): FirstAnswers {
  return { appVersion: native.appVersion(), settings: native.invoke('get_settings') };
}
