#pragma once

// Files in the process's temporary directory: $TMPDIR when it names an
// absolute path, else /tmp, read anew on each call and made (with its
// parents) when missing. A file is written to a new name created
// exclusively, then renamed over its final name, so that a link planted
// under that name is replaced, never followed. Nothing here deletes a file.

#include <QByteArray>

#include <filesystem>
#include <string>

namespace ImageDownloader::detail {

// The directory, made when missing; throws `platform::foundation::Error`.
std::filesystem::path temporaryDirectory();

// Writes `data` as `name` (mode 0600) inside `temporaryDirectory()`,
// replacing a file of that name; returns its path. Throws
// `platform::foundation::Error`.
std::filesystem::path writeTemporaryFile(const std::string& name, const QByteArray& data);

} // namespace ImageDownloader::detail
