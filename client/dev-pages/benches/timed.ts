// Timing of work on the benchmark page: a median and a best over a number of runs.
export interface Timing {
  medianMs: number;
  minMs: number;
  runs: number;
}

/** Runs the work once untimed (the first run also compiles or instantiates what it uses), then `runs` times. */
export async function timed(runs: number, work: () => Promise<unknown>): Promise<Timing> {
  await work();
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const started = performance.now();
    await work();
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  return { medianMs: times[Math.floor(times.length / 2)]!, minMs: times[0]!, runs };
}
