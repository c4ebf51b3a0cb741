// The guest's settings: their JSON form in the guest folder, and the `guest set` names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "win32emu/guest.h"

namespace olagent {

// What olagent keeps beside the emulation's own settings.
struct ToolSettings {
  // "ask": a person answers the log-off box at the terminal (when there is one).
  bool askAtTerminal = false;
  // "cancel-at-end": the box stays open until a run's last request has run, then Cancel.
  bool cancelAtEnd = false;
};

nlohmann::ordered_json SettingsToJson(const win32emu::Settings& s, const ToolSettings& tool);
// Every field must have its type; missing fields keep their defaults; unknown ones are refused.
bool SettingsFromJson(const nlohmann::json& j, win32emu::Settings* s, ToolSettings* tool, std::string* why);

enum class SetResult { Done, UnknownName, BadValue };
// Changes one setting by its `guest set` name. On BadValue or UnknownName *why names what
// is allowed.
SetResult SetSetting(win32emu::Guest& guest, ToolSettings* tool, const std::string& name,
                     const std::string& value, std::string* why);
// Every setting as its `guest set` name and current value, in a fixed order.
std::vector<std::pair<std::string, std::string>> ListSettings(win32emu::Guest& guest, const ToolSettings& tool);
// The names and allowed values, for --help and error messages.
std::string SettingsHelp();

// Parsers shared with the per-run options.
// An OS-type name, or any signed 32-bit integer: the support library answers an int, and
// codes that no release has are what the capability rules must be tried with.
bool ParseOsType(const std::string& text, int32_t* out);
// "any integer, or a name: 5=win2000 ...", for messages.
std::string OsTypeAllowed();
bool ParseProfileType(const std::string& text, DWORD* out);
bool ParseAnswer(const std::string& text, int* answer, ToolSettings* tool);
std::string AnswerName(int answer, const ToolSettings& tool);

// The pending-reboot list: "Components" under HKLM "SOFTWARE\Orlavi, Inc.\NeedReboot".
extern const char16_t kNeedRebootKey[];
extern const char16_t kComponentsValue[];
void SetPendingReboot(win32emu::Guest& guest, const std::string& text);  // "" removes it
std::string PendingRebootText(win32emu::Guest& guest);                   // "" when absent

}  // namespace olagent
