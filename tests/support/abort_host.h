// A host's answer to the abort poll for tests of long operations: it
// counts the polls and stops from the one numbered `stopAt` on (0: never).
#pragma once

namespace qel::test {

struct AbortHost {
  int polls = 0;
  int stopAt = 0;
};

// The abort callback; its data is an AbortHost.
inline int AnswerAbort(void* data) {
  auto* host = static_cast<AbortHost*>(data);
  ++host->polls;
  return host->stopAt > 0 && host->polls >= host->stopAt ? 1 : 0;
}

}  // namespace qel::test
