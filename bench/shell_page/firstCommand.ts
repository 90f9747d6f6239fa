// Imported ahead of the page's own connection, so that it sees every message the page
// posts: notes when the first command (the first message after the hello) leaves.
type Host = { vantorix?: { postMessage(message: string): void } };

const host = window as unknown as Host;
const handler = host.vantorix;
let sentAt = 0;

if (handler) {
  host.vantorix = {
    postMessage: (message) => {
      if (sentAt === 0 && !message.includes('"cmd":"__hello"')) sentAt = performance.timeOrigin + performance.now();
      handler.postMessage(message);
    },
  };
}

/** When the first command left, on the wall clock; 0 before it has. */
export const firstCommandAt = () => sentAt;
