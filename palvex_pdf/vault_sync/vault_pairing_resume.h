#pragma once

// The small holders the vault screen keeps for a pairing in progress. Nothing in the system
// starts a pairing on this device yet, so neither has anything to hold: the screen still resets
// and closes them at the points where a pairing's state must not survive (lock, leaving the
// foreground).

namespace app {

// The screen's pairing resume point; resetting it has nothing to clear.
class VaultPairingResume {
public:
    void reset() {}
};

// A holder of at most one pairing secret, which closing drops. No one puts a secret into it.
class VaultPairingSecretLease {
public:
    void close() {}
};

} // namespace app
