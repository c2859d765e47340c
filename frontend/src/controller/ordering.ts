// Two ways the page keeps native calls of one kind from racing each other.

// Runs the tasks one after another in the order they were handed in: a task
// starts only when the one before it has settled, whatever its outcome.
export function createSerialQueue() {
  let tail: Promise<unknown> = Promise.resolve();
  return function enqueue<T>(task: () => Promise<T>): Promise<T> {
    const run = tail.then(task, task);
    tail = run.catch(() => undefined);
    return run;
  };
}

// At most one run at a time; values handed in while one runs replace each
// other, and only the latest is run next. So the last value handed in is
// always the last one to land.
export function createLatestWins<T>(run: (value: T) => Promise<unknown>, onError: (error: unknown) => void) {
  let running: Promise<void> | null = null;
  let pending: { value: T } | null = null;

  const drain = async () => {
    while (pending) {
      const { value } = pending;
      pending = null;
      try {
        await run(value);
      } catch (error) {
        onError(error);
      }
    }
    running = null;
  };

  return {
    submit(value: T): Promise<void> {
      pending = { value };
      if (!running) {
        running = drain();
      }
      return running;
    },
    // Settles once everything handed in so far has run.
    idle(): Promise<void> {
      return running ?? Promise.resolve();
    },
  };
}
