// Test and tool controls of the share helper stand-in. Plugin code never includes this.
#pragma once

#include <string>
#include <string_view>

#include "yuExport.h"

namespace yelt {

// The redirector's fixed server name, and the shared-folders root built from it.
inline constexpr char kServerName[] = "yeltsrv";
inline constexpr char kDefaultRoot[] = "\\\\yeltsrv\\Shared Folders";

// The escaped form of a share name ("" when it is used unchanged is not said here: this is
// the form itself, equal to the name when nothing needs escaping).
YU_YELT_API std::string EscapeShareName(std::string_view name);

// The share name an escaped name stands for, as the redirector reads it back. False when the
// text is not something the escaping can produce (a lone "^", bad hex digits, or a byte that
// would have been escaped).
YU_YELT_API bool UnescapeShareName(std::string_view escaped, std::string* name);

}  // namespace yelt
