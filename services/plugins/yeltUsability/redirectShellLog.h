// The RPC command's log lines that tell what became of one group: the frame writes them, and
// olagent reads them back to tell what the plugin did with each folder it was asked about.
#pragma once

// A group whose library call failed (printf formats: the tag, and for a redirect the share).
inline constexpr char kRestoreFailedFormat[] = "Could not redirect windows shell folder for tag %s to backed up value.\n";
inline constexpr char kRedirectFailedFormat[] = "Could not redirect windows shell folder for tag %s to yelt share: %s\n";
// The whole command, when the user's folders may not be redirected: no group was read.
inline constexpr char kRedirectionDisabled[] =
    "Not redirecting shell folders because folder redirection is disabled for this user account.\n";
