#pragma once
// A small group made the same way on every run, for the device fuzzers: a fixed clock and a
// counter-mode random source make every key, package and message reproducible, so the seeds a
// run writes match the state the next run starts from.
#include <string>
#include <vector>

#include "crypto/bytes.h"

namespace nalvek::fuzz {

struct DeviceScenario {
  Bytes alice_state;       // Alice, with the group, after Bob joined
  Bytes bob_state;         // Bob, a member of the group
  Bytes bob_before_join;   // Bob with his key package, before the welcome
  Bytes carol_state;       // Carol, in no group yet
  Bytes welcome;           // Alice's welcome for Bob
  Bytes group_info;        // of the epoch Bob joined
  Bytes application;       // from Alice to the group
  Bytes commit;            // Alice adding Carol
  std::vector<Bytes> key_packages;
};

// Built on first use; aborts if the device layer cannot build it.
const DeviceScenario& device_scenario();

// When NALVEK_FUZZ_SEEDS names a directory, writes `seeds` into it (one file each).
void write_seeds(const std::vector<Bytes>& seeds);

}  // namespace nalvek::fuzz
