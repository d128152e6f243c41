// A stand-in for the native side of the bridge: answers the page's posted
// commands and delivers events the way the core does.
import { vi } from "vitest";
// The commands the core registers, each with the windows it serves; the core's own tests check
// this list against its table.
import CORE_COMMANDS from "./core-commands.json";
// The shell's own operations ("plugin:...") and the windows each is granted to: the shell's table,
// read from the application configuration as the shell reads it.
import APP_CONFIG from "../../core/parlune.conf.json";

const SHELL_OPERATIONS = new Map();
for (const { operations, windows } of APP_CONFIG.windowPermissions) {
  for (const operation of operations) SHELL_OPERATIONS.set(operation, [...(SHELL_OPERATIONS.get(operation) ?? []), ...windows]);
}

const isKnown = (cmd) => SHELL_OPERATIONS.has(cmd) || Object.hasOwn(CORE_COMMANDS, cmd);
const allows = (cmd, label) => (SHELL_OPERATIONS.get(cmd) ?? CORE_COMMANDS[cmd]).includes(label);

function requireKnown(cmd) {
  if (!isKnown(cmd)) throw new Error(`the core does not register ${cmd}: it would answer "command ${cmd} not found"`);
}

export function installFakeCore({ os = "linux", label = "popup" } = {}) {
  const calls = [];
  const replies = new Map();
  const postMessage = vi.fn(async (text) => {
    const message = JSON.parse(text);
    calls.push(message);
    // The core's answer to a name outside its table.
    if (!isKnown(message.cmd)) return JSON.stringify({ err: `command ${message.cmd} not found` });
    // The core's answer to a command that this window's page never calls.
    if (!allows(message.cmd, label)) return JSON.stringify({ err: `${message.cmd} not allowed on window ${label}` });
    const reply = replies.get(message.cmd);
    try {
      const value = typeof reply === "function" ? await reply(message.args) : reply;
      return JSON.stringify({ ok: value ?? null });
    } catch (err) {
      return JSON.stringify({ err: String(err) });
    }
  });
  window.webkit = { messageHandlers: { parlune: { postMessage } } };
  Object.assign(window.__PARLUNE__, { label, os });

  return {
    calls,
    postMessage,
    /** Answers `cmd` with a value, or with a function of its arguments (throw to fail). */
    reply(cmd, answer) {
      requireKnown(cmd);
      replies.set(cmd, answer);
    },
    fail(cmd, message) {
      requireKnown(cmd);
      replies.set(cmd, () => {
        throw message;
      });
    },
    emit(name, payload) {
      window.__PARLUNE__.emit(name, payload);
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    commands() {
      return calls.map((c) => c.cmd).filter((cmd) => !cmd.startsWith("plugin:event|"));
    },
  };
}

/** Lets queued promise callbacks and Vue's updates run (works under fake timers). */
export async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

/**
 * Shows or hides the page as the web view does when its window is shown or hidden: the document's
 * visibility changes and it hears of it. `undefined` puts back the test document's own visibility.
 */
export function setPageVisibility(state) {
  if (state === undefined) {
    delete document.visibilityState;
    return;
  }
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}
