/*
 * Holds the titles, sizes and script channel name that the window code reads.
 */
#pragma once
// The desktop program's fixed configuration.
namespace corvanel::desktop {

inline constexpr const char* kWindowTitle = "corvanel";
inline constexpr int kMainWidth = 1440, kMainHeight = 900;
inline constexpr int kMainMinWidth = 1024, kMainMinHeight = 640;
inline constexpr int kAuthWidth = 460, kAuthHeight = 700;
// The bridge script spells this name out as messageHandlers.corvanel, so both must change
// together.
inline constexpr const char* kBridgeChannel = "corvanel";
inline constexpr const char* kFolderDialogTitle = "Dossier des justificatifs";
inline constexpr const char* kSaveDialogTitle = "Enregistrer sous";

}  // namespace corvanel::desktop
