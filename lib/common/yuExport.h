// Marks the interface of a library that crosses shared objects. Everything else is hidden.
#pragma once
#if defined(_WIN32)
#define YU_API
#else
#define YU_API __attribute__((visibility("default")))
#endif
