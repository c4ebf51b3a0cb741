// What a saved generation holds: each file's size and SHA-256, written after the files
// themselves, so that a generation cut short or changed after its save is never loaded as
// if it were whole.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace olagent {

// The manifest's file name in a generation.
inline constexpr const char* kManifestFile = "manifest.json";

// What the manifest records of one file.
struct FileSum {
  uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
  bool operator==(const FileSum& o) const { return size == o.size && sha256 == o.sha256; }
};
FileSum SumOf(std::string_view bytes);

// The manifest's text for these files (name → what it records).
std::string ManifestOf(const std::map<std::string, FileSum>& sums);

// Checks the files read from a generation against its manifest's text: the same names, and
// for each the same size and SHA-256. False with *file (the file at fault, the manifest
// itself when it is damaged) and *why; true with *sums, each file's record.
bool CheckManifest(const std::string& manifest, const std::map<std::string, std::string_view>& files,
                   std::string* file, std::string* why, std::map<std::string, FileSum>* sums);

}  // namespace olagent
