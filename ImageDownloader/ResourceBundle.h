#pragma once

// ResourceBundle: the module's resource folder,
// "ImageDownloader_ImageDownloader.bundle", with its named colours
// ("colors.json": name to "#AARRGGBB" text).
//
// `resourceBundle()` looks for it once, in this order: the program's
// "Resources" folder beside its executable, the "Resources" folder beside
// the binary holding the module's code, the executable's own folder. It is
// not an error for it to be missing.

#include <QColor>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ImageDownloader {

class ResourceBundle {
public:
    // The most of "colors.json" that is read; a larger one, or one that is
    // not a plain file (a FIFO, a device), gives the bundle no colours.
    static constexpr std::size_t kMaxColorsBytes = 64 * 1024;

    // Opens the bundle folder at `path`; nothing when it is not one.
    static std::optional<ResourceBundle> open(const std::filesystem::path& path);
    // The first candidate folder that holds the bundle.
    static std::optional<ResourceBundle> find(const std::vector<std::filesystem::path>& candidateFolders);

    const std::filesystem::path& path() const { return m_path; }
    std::optional<QColor> color(const std::string& name) const;

private:
    std::filesystem::path m_path;
    std::map<std::string, QColor> m_colors;
};

inline constexpr const char* kResourceBundleName = "ImageDownloader_ImageDownloader.bundle";

const std::optional<ResourceBundle>& resourceBundle();

} // namespace ImageDownloader
