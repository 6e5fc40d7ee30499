#pragma once

#include <string_view>

// The fixed texts that start the associated data of every sealed vault object. Sealed objects
// move between devices, so these never change: a device with another text could open nothing.
namespace app::vault_labels {

inline constexpr std::string_view key = "pdf-velmora/vault/key/v1:";
inline constexpr std::string_view manifest = "pdf-velmora/vault/manifest/v1:";
inline constexpr std::string_view document = "pdf-velmora/vault/document/v1:";
inline constexpr std::string_view merge = "pdf-velmora/vault/merge/v1:";
inline constexpr std::string_view pairing = "pdf-velmora/vault/pairing/v1:";
// Account key envelopes: followed by the owner user id, ":" and the vault id.
inline constexpr std::string_view envelope = "pdf-velmora/vault/envelope/v1:";

} // namespace app::vault_labels
