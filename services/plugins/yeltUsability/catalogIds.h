// The plugin's domain (of the message catalog and of the frame's log lines) and the catalog
// ids of the log-off prompt's texts: the frame's idle-time start fetches them for the
// library, and so does olagent's rescue, which starts the library without the frame.
#pragma once

// Log domain of every line the frame writes, except the COM failure line, which carries
// the container's name; also the catalog's domain of the plugin's texts.
inline constexpr char kYUPluginDomain[] = "yeltUsability";

inline constexpr char kLogOffMessageId[] =
    "@&!*@*@(redirect.logout.message)Orlavi Tools has modified settings to enable sharing "
    "data with the host. You must log off to apply these settings. Press OK to log off now. "
    "Press Cancel to log off later.";
inline constexpr char kLogOffTitleId[] = "@&!*@*@(redirect.logout.title)Orlavi Tools";
