// At most three chunks of a file in flight: workers share one counter of the next index and stop
// taking new ones after the first failure, which is what the transfer reports.
import { PARALLEL_TRANSFERS } from "./transfer-format";

export async function eachChunk(count: number, work: (index: number) => Promise<void>, parallel = PARALLEL_TRANSFERS): Promise<void> {
  let next = 0;
  let failure: { error: unknown } | null = null;
  const worker = async () => {
    while (failure === null && next < count) {
      const index = next++;
      try {
        await work(index);
      } catch (error) {
        failure ??= { error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(parallel, count) }, worker));
  if (failure !== null) throw (failure as { error: unknown }).error;
}
