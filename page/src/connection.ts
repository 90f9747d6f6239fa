// The entry's first import. The bundle runs its modules in import order, so the shell is
// greeted and the first answers are on their way before React's code is evaluated, which
// takes tens of milliseconds on a slow machine. Nothing here may import React.
import { askFirst } from './firstAnswers';
import { connectNative, type BridgeHost } from './native';

export const native = connectNative(window as unknown as BridgeHost);
export const firstAnswers = askFirst(native);
