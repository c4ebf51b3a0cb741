/*
 * Builds and checks the JSON record of a generation's files. SumOf measures one file, ManifestOf
 * writes such records out as text, and CheckManifest reads that text back and runs SumOf again on
 * the bytes at hand. The key names and shape that ManifestOf writes must stay in step with what
 * CheckManifest accepts.
 */
#include "manifest.h"

#include <glib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "uniqueRes.h"

namespace olagent {

using nlohmann::json;

namespace {

using UniqueChecksum = UniqueRes<GChecksum*, &g_checksum_free>;

}  // namespace

// g_checksum_update takes a signed length: large files go in pieces.
FileSum SumOf(std::string_view bytes) {
  UniqueChecksum sum(g_checksum_new(G_CHECKSUM_SHA256));
  constexpr size_t kPiece = 1 << 30;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    // 2.5 GiB goes in as 1, 1 and 0.5 GiB; empty input skips the loop and gets the digest of no
    // bytes.
    size_t n = std::min(kPiece, bytes.size() - at);
    g_checksum_update(sum.Get(), reinterpret_cast<const guchar*>(bytes.data() + at), static_cast<gssize>(n));
  }
  // The checksum owns the returned string, so it is copied into the FileSum before `sum` frees it.
  return FileSum{bytes.size(), g_checksum_get_string(sum.Get())};
}

std::string ManifestOf(const std::map<std::string, FileSum>& sums) {
  json entries = json::object();
  for (const auto& [name, sum] : sums) entries[name] = {{"size", sum.size}, {"sha256", sum.sha256}};
  return json{{"files", entries}}.dump(2) + "\n";
}

bool CheckManifest(const std::string& manifest, const std::map<std::string, std::string_view>& files,
                   std::string* file, std::string* why, std::map<std::string, FileSum>* sums) {
  *file = kManifestFile;
  // With exceptions off, a syntax error comes back as a discarded value.
  json j = json::parse(manifest, nullptr, false);
  if (j.is_discarded()) {
    *why = "not valid JSON";
    return false;
  }
  if (!j.is_object() || j.size() != 1 || !j.contains("files") || !j["files"].is_object()) {
    *why = "expected {\"files\": {NAME: {\"size\": BYTES, \"sha256\": HEX}, ...}}";
    return false;
  }
  const json& entries = j["files"];
  for (const auto& [name, entry] : entries.items()) {
    if (files.count(name) == 0) {
      *why = "lists \"" + name + "\", which a generation doesn't hold";
      return false;
    }
    // A size of -1 or 5.0 is refused here, so the get<uint64_t>() calls below can't throw.
    if (!entry.is_object() || entry.size() != 2 || !entry.contains("size") || !entry["size"].is_number_unsigned() ||
        !entry.contains("sha256") || !entry["sha256"].is_string()) {
      *why = "\"" + name + "\" must be {\"size\": BYTES, \"sha256\": HEX}";
      return false;
    }
  }
  std::map<std::string, FileSum> found;
  for (const auto& [name, bytes] : files) {
    *file = name;
    // `entries` is const, where operator[] must not be given a missing key.
    if (!entries.contains(name)) {
      *why = "the generation's manifest doesn't list it";
      return false;
    }
    const json& entry = entries[name];
    // Comparing sizes first spares hashing a file of the wrong length.
    if (entry["size"].get<uint64_t>() != bytes.size()) {
      *why = "it holds " + std::to_string(bytes.size()) + " bytes, but the generation's manifest records " +
             std::to_string(entry["size"].get<uint64_t>()) + ": the file was cut short or changed after it was saved";
      return false;
    }
    FileSum sum = SumOf(bytes);
    if (entry["sha256"].get<std::string>() != sum.sha256) {
      *why = "its SHA-256 is not the one in the generation's manifest: the file was changed after it was saved";
      return false;
    }
    found[name] = std::move(sum);
  }
  *sums = std::move(found);
  return true;
}

}  // namespace olagent
