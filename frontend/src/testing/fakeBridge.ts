// A stand-in for the desktop shell's bridge in the page's own tests: each
// command answers from a script (a value, an error to reject with, or a
// function of the arguments), every call is logged in order, and a command
// can be held open to test what overlaps it.
export type Reply = { resolve: unknown } | { reject: unknown } | ((args: unknown) => unknown);

export interface Call {
  name: string;
  args: unknown;
}

export interface FakeBridge {
  calls: Call[];
  script(name: string, ...replies: Reply[]): void;
  hold(name: string): { release(value?: unknown): void; fail(error: unknown): void };
  names(): string[];
  uninstall(): void;
}

export function installFakeBridge(): FakeBridge {
  const calls: Call[] = [];
  const scripts = new Map<string, Reply[]>();
  const held = new Map<string, Array<{ resolve(v: unknown): void; reject(e: unknown): void }>>();
  const holds = new Set<string>();

  const answer = (name: string, args: unknown): Promise<unknown> => {
    if (holds.has(name)) {
      return new Promise((resolve, reject) => {
        held.set(name, [...(held.get(name) ?? []), { resolve, reject }]);
      });
    }
    const queue = scripts.get(name);
    if (!queue || queue.length === 0) return Promise.resolve(null);
    const reply = queue.length > 1 ? queue.shift()! : queue[0];
    if (typeof reply === 'function') {
      try {
        return Promise.resolve(reply(args));
      } catch (error) {
        return Promise.reject(error);
      }
    }
    return 'reject' in reply ? Promise.reject(reply.reject) : Promise.resolve(reply.resolve);
  };

  window.__PELMO__ = {
    core: {
      invoke: (name: string, args?: unknown) => {
        calls.push({ name, args });
        return answer(name, args);
      },
    },
  };

  return {
    calls,
    script(name, ...replies) {
      scripts.set(name, replies);
    },
    hold(name) {
      holds.add(name);
      const take = () => {
        const waiting = held.get(name) ?? [];
        held.set(name, waiting.slice(1));
        return waiting[0];
      };
      return {
        release: (value = null) => take()?.resolve(value),
        fail: (error) => take()?.reject(error),
      };
    },
    names: () => calls.map((c) => c.name),
    uninstall() {
      delete window.__PELMO__;
    },
  };
}

// Lets every settled promise run its continuations.
export async function flush(times = 10): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
}
