// What a saved generation holds: each file's size and SHA-256, written after the files
// themselves, so that a generation cut short or changed after its save is never loaded as
// if it were whole.
#pragma once

#include <map>
#include <string>

namespace olagent {

// The manifest's file name in a generation.
inline constexpr const char* kManifestFile = "manifest.json";

// The manifest's text for these files (name → bytes).
std::string ManifestOf(const std::map<std::string, std::string>& files);

// Checks the files read from a generation against its manifest's text: the same names, and
// for each the same size and SHA-256. False with *file (the file at fault, the manifest
// itself when it is damaged) and *why.
bool CheckManifest(const std::string& manifest, const std::map<std::string, std::string>& files,
                   std::string* file, std::string* why);

}  // namespace olagent
