#pragma once

// XDGDirectories: where the store's programs keep their files, after the XDG
// base-directory rules, read from the environment at every call (so a test
// that points $XDG_CONFIG_HOME elsewhere is followed at once).
//
// A variable that is unset, empty or not an absolute path is ignored, as the
// rules require, and the default under $HOME is used; without $HOME the
// password database's home folder is used.
//
//     auto settings = BrivelInterface::storeConfigDirectory() / "shared-defaults.json";

#include <filesystem>

namespace BrivelInterface {

// $XDG_CONFIG_HOME, else $HOME/.config.
std::filesystem::path configHome();
// $XDG_STATE_HOME, else $HOME/.local/state.
std::filesystem::path stateHome();

// The folders the store's programs share: configHome()/brivel and
// stateHome()/brivel. Not created here.
std::filesystem::path storeConfigDirectory();
std::filesystem::path storeStateDirectory();

} // namespace BrivelInterface
