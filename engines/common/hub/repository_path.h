#pragma once

#include <filesystem>
#include <string>

namespace hushscribe::hub {

// Where a file the hub lists is stored below `root`. Paths come from the network, so one that is
// empty, absolute, has a ".." component, or resolves (through links already on disk) outside
// `root` throws HuggingFaceDownloadError::unsafePath, and so does one that names a folder (ends in
// "/" or "/.", or is "." itself) with HuggingFaceDownloadError::folderPath's description.
std::filesystem::path destinationInside(const std::filesystem::path& root,
                                        const std::string& listedPath);

}  // namespace hushscribe::hub
