// The emulation's mutexes as Windows documents them: names and namespaces, opening what
// exists, ownership by the waiting thread, and another process of the session that holds a
// name or left it abandoned. Every handle is closed: the fixture's teardown counts them.
#include <atomic>
#include <chrono>
#include <thread>

#include "guestTest.h"
#include "win32emu/guest.h"
#include "yuWindows.h"

namespace {

using win32emu::OtherProcessMutex;

class MutexTest : public GuestTest {};

struct NameCase {
  const char* label;
  const char16_t* first;
  const char16_t* second;
  bool same;  // the two names open one mutex
};
const NameCase kNames[] = {
    {"LocalIsTheSessionsNamespace", u"Local\\yu.lock", u"yu.lock", true},
    {"GlobalIsAnother", u"Global\\yu.lock", u"yu.lock", false},
    {"CaseCounts", u"Local\\yu.lock", u"Local\\YU.LOCK", false},
    {"SameName", u"Local\\yu.lock", u"Local\\yu.lock", true},
};
class MutexNames : public MutexTest, public testing::WithParamInterface<NameCase> {};

TEST_P(MutexNames, OpenTheSameMutexOnlyWhenTheyNameIt) {
  const NameCase& c = GetParam();
  HANDLE a = CreateMutexW(nullptr, TRUE, c.first);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  SetLastError(0xDEADBEEF);
  HANDLE b = CreateMutexW(nullptr, FALSE, c.second);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(c.same ? static_cast<DWORD>(ERROR_ALREADY_EXISTS) : static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  // Another thread gets a mutex owned here only when the names are one.
  DWORD seen = 0;
  std::thread([&] {
    seen = WaitForSingleObject(b, 0);
    if (seen == WAIT_OBJECT_0) ReleaseMutex(b);
  }).join();
  EXPECT_EQ(c.same ? static_cast<DWORD>(WAIT_TIMEOUT) : static_cast<DWORD>(WAIT_OBJECT_0), seen);
  EXPECT_TRUE(ReleaseMutex(a));
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));
}

INSTANTIATE_TEST_SUITE_P(All, MutexNames, testing::ValuesIn(kNames),
                         [](const auto& i) { return std::string(i.param.label); });

TEST_F(MutexTest, NamesWindowsRefusesAreRefused) {
  SetLastError(0);
  EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, u"Local\\a\\b"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, std::u16string(MAX_PATH + 1, u'x').c_str()));
  EXPECT_EQ(206u, GetLastError());  // ERROR_FILENAME_EXCED_RANGE
}

// The owner waits again and releases as often; nobody else may release; the last handle's
// close ends the mutex, so a new one starts unowned.
TEST_F(MutexTest, OwnershipBelongsToTheWaitingThread) {
  HANDLE m = CreateMutexW(nullptr, FALSE, u"Local\\yu.own");
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(m, 0));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(m, 0)) << "the owner's second wait";
  EXPECT_TRUE(win32emu::MutexOwnedHere(u"Local\\yu.own"));
  BOOL otherRelease = TRUE;
  DWORD otherError = 0;
  std::thread([&] {
    otherRelease = ReleaseMutex(m);
    otherError = GetLastError();
  }).join();
  EXPECT_FALSE(otherRelease);
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_OWNER), otherError);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(win32emu::MutexOwnedHere(u"Local\\yu.own")) << "one wait is still to be released";
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(win32emu::MutexOwnedHere(u"Local\\yu.own"));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_OWNER), GetLastError());

  HANDLE owned = CreateMutexW(nullptr, TRUE, u"Local\\yu.gone");
  ASSERT_TRUE(CloseHandle(owned));
  HANDLE fresh = CreateMutexW(nullptr, FALSE, u"Local\\yu.gone");
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError()) << "the closed mutex is gone";
  EXPECT_FALSE(win32emu::MutexOwnedHere(u"Local\\yu.gone"));
  EXPECT_TRUE(CloseHandle(fresh));
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_FALSE(CloseHandle(m));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_EQ(static_cast<DWORD>(WAIT_FAILED), WaitForSingleObject(m, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

// Another process that holds the name: a bounded wait times out (at once: that process keeps
// it past any bound), an INFINITE one waits until it lets go. One that ended holding it: the
// next wait answers WAIT_ABANDONED once and owns the mutex.
TEST_F(MutexTest, AnotherProcessHoldsOrAbandonsAName) {
  HANDLE m = CreateMutexW(nullptr, FALSE, u"Local\\yu.other");
  win32emu::SetOtherProcessMutex(u"Local\\yu.other", OtherProcessMutex::Holds);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m, 5000));
  std::atomic<bool> lettingGo{false};
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lettingGo = true;
    win32emu::SetOtherProcessMutex(u"Local\\yu.other", OtherProcessMutex::None);
  });
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(m, INFINITE));
  EXPECT_TRUE(lettingGo);
  other.join();
  EXPECT_TRUE(ReleaseMutex(m));

  win32emu::SetOtherProcessMutex(u"Local\\yu.other", OtherProcessMutex::Abandoned);
  EXPECT_EQ(static_cast<DWORD>(WAIT_ABANDONED), WaitForSingleObject(m, 0));
  EXPECT_TRUE(ReleaseMutex(m)) << "an abandoned mutex is owned by the waiter";
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(m, 0));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(CloseHandle(m));

  // A name the other process holds exists: opening it says so.
  win32emu::SetOtherProcessMutex(u"Local\\yu.held", OtherProcessMutex::Holds);
  HANDLE held = CreateMutexW(nullptr, TRUE, u"Local\\yu.held");
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  EXPECT_FALSE(win32emu::MutexOwnedHere(u"Local\\yu.held")) << "the initial-owner flag counts only for a new mutex";
  EXPECT_TRUE(CloseHandle(held));
}

// Each call fails on demand as Windows fails it, and the armed answers of a wait are its own.
TEST_F(MutexTest, CallsFailOnDemand) {
  {
    kit::ScopedFault fault("CreateMutexW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, u"Local\\yu.f"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  }
  HANDLE m = CreateMutexW(nullptr, FALSE, u"Local\\yu.f");
  {
    kit::ScopedFault fault("WaitForSingleObject", WAIT_TIMEOUT);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m, 0));
    EXPECT_FALSE(win32emu::MutexOwnedHere(u"Local\\yu.f"));
  }
  {
    kit::ScopedFault fault("WaitForSingleObject", ERROR_ACCESS_DENIED);
    EXPECT_EQ(static_cast<DWORD>(WAIT_FAILED), WaitForSingleObject(m, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  }
  {
    kit::ScopedFault fault("WaitForSingleObject", WAIT_ABANDONED);
    EXPECT_EQ(static_cast<DWORD>(WAIT_ABANDONED), WaitForSingleObject(m, 0));
    EXPECT_TRUE(win32emu::MutexOwnedHere(u"Local\\yu.f"));
  }
  {
    kit::ScopedFault fault("ReleaseMutex", ERROR_NOT_OWNER);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_TRUE(win32emu::MutexOwnedHere(u"Local\\yu.f"));
  }
  EXPECT_TRUE(ReleaseMutex(m));
  {
    kit::ScopedFault fault("CloseHandle", ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(m));
  }
  EXPECT_TRUE(CloseHandle(m));
  for (const char* call : {"CreateMutexW", "WaitForSingleObject", "ReleaseMutex"}) {
    EXPECT_TRUE(kit::IsKnownCall(call)) << call;
  }
}

}  // namespace
