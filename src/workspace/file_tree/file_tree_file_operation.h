// A file operation the file tree asks the workspace to carry out.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kiv::workspace::file_tree {

enum class FileOperationKind : std::uint8_t { NewFile = 0, NewFolder = 1, Rename = 2, Trash = 3 };

struct FileOperation {
    // For NewFile and NewFolder the folder to create in; for Rename and Trash the entry itself.
    std::filesystem::path path;
    FileOperationKind kind = FileOperationKind::NewFile;
    friend bool operator==(const FileOperation&, const FileOperation&) = default;
};

} // namespace kiv::workspace::file_tree
