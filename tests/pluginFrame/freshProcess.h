// Runs one test case in a process of its own. The plugin keeps process-wide state (its
// registration, the library's tables, COM on the main thread), so a case that loads it must
// start from a fresh process, as a container of the agent does:
//
//   TEST(Load, Something) {
//     if (!InFreshProcess()) return;  // the parent only reports the child's result
//     ...                             // runs in the child
//   }
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

inline constexpr char kFreshProcessEnv[] = "YU_TEST_FRESH_PROCESS";

// In the child: true. In the parent: runs this test again in a child (the test binary with a
// filter for this one case), expects it to pass, shows its output otherwise; false.
inline bool InFreshProcess() {
  if (g_getenv(kFreshProcessEnv) != nullptr) return true;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  EXPECT_NE(self, nullptr);
  if (self == nullptr) return false;
  gchar* argv[] = {self, const_cast<gchar*>(filter.c_str()), nullptr};
  gchar** envp = g_environ_setenv(g_get_environ(), kFreshProcessEnv, "1", TRUE);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool spawned = g_spawn_sync(nullptr, argv, envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                                    &err, &status, &error);
  EXPECT_TRUE(spawned) << (error != nullptr ? error->message : "");
  if (spawned) {
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr))
        << "the case failed in its own process (wait status " << status << "):\n"
        << out << err;
    // A child that ran no case (a filter that matched nothing) would pass silently.
    EXPECT_NE(std::string(out).find("[  PASSED  ] 1 test"), std::string::npos) << out << err;
  }
  if (error != nullptr) g_error_free(error);
  g_free(out);
  g_free(err);
  g_strfreev(envp);
  g_free(self);
  return false;
}
