// Looking at a process by its id from a test, per platform.
#pragma once

namespace velmaro::test {

// It runs (on Linux: exists and is not a zombie).
bool processAlive(int pid);
// Ends it, when it runs; for tests that must not leave a program behind.
void endProcess(int pid);

} // namespace velmaro::test
